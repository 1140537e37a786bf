// An overlay that dims its parent while a page loads.
#pragma once

#include "widgets/overlay_widget.h"

class PANELRY_EXPORT LoadingOverlay : public OverlayWidget {
    Q_OBJECT

  public:
    explicit LoadingOverlay(QWidget* parent = nullptr);

    // 0 clear .. 1 opaque; the next repaint uses it.
    void setOpacity(double opacity);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double opacity_ = 0.3;
};
