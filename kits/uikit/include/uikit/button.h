// A label that is clicked: state pictures and colours for normal, hot, pushed, disabled.
#pragma once

#include <memory>

#include "uikit/label.h"

class QVariantAnimation;

namespace ui {

class Button : public Label {
  public:
    explicit Button(QWidget* parent = nullptr);
    ~Button() override;

    enum State { kNormal, kHot, kPushed, kDisabled, kStateCount };
    void SetStateImage(State state, const QString& image);
    void SetStateColor(State state, const QString& colour);
    void SetStateTextColor(State state, const QString& colour);
    // The hot picture fades in and out instead of switching.
    void SetFadeHot(bool fade) { fadeHot_ = fade; }
    State CurrentState() const;

    bool SetAttribute(const QString& name, const QString& value) override;
    QSize EstimateSize(const QSize& available) const override;

  protected:
    bool WantsMouse() const override { return true; }
    void PaintBackground(QPainter& painter) override;
    QColor CurrentTextColor() const override;
    // Pictures that stand for the current state; a check box swaps in its selected set.
    virtual const ImageSpec& StateImage(State state) const { return images_[state]; }
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    virtual void Activate();  // a completed click

  private:
    void AnimateHot(bool in);
    ImageSpec images_[kStateCount];
    QString colors_[kStateCount];
    QString textColors_[kStateCount];
    bool pushed_ = false;
    bool fadeHot_ = false;
    qreal hotAlpha_ = 0;
    std::unique_ptr<QVariantAnimation> hotFade_;
};

}  // namespace ui
