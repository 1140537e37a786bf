/*
 * Fills its whole rectangle with one translucent colour whose alpha is the opacity times 255,
 * truncated: the default 0.3 gives alpha 76.
 */
#include "widgets/loading_overlay.h"

#include <QPainter>

LoadingOverlay::LoadingOverlay(QWidget* parent) : OverlayWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void LoadingOverlay::setOpacity(double opacity) {
    opacity_ = opacity;
}

void LoadingOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(45, 45, 69, int(255 * opacity_)));
}
