// A push button drawn from one image holding a frame per state, side by side:
// normal, under the mouse, pressed.
#pragma once

#include <QPixmap>
#include <QPushButton>

#include "widgets/panelry_export.h"

class PANELRY_EXPORT push_button : public QPushButton {
    Q_OBJECT

  public:
    explicit push_button(QWidget* parent = nullptr);

    // The button takes the size of one frame. A count below 1 counts as 1;
    // an image that does not load leaves a null image and a 0 by 0 button.
    void loadPixmap(const QString& path, int frameCount = 3);

  protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    int state_ = 0;  // 0 normal, 1 under the mouse, 2 pressed
    int frameCount_ = 3;
    QPixmap image_;
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    bool pressed_ = false;
};
