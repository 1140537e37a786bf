#include "closing_overlay.h"

#include <QLabel>

ClosingOverlay::ClosingOverlay(QWidget* parent) : LoadingOverlay(parent) {
    // Presses and keys stop here, not at the page below: the close has been
    // asked for.
    setFocusPolicy(Qt::StrongFocus);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    // Its own style: the window's black one would reach it.
    message_->setStyleSheet(
        QStringLiteral("QLabel{background-color:#222F59;color:#FFFFFF;border:2px solid #4FC3F7;"
                       "border-radius:12px;padding:18px;font-size:18px;}"));
    placeMessage();
}

void ClosingOverlay::setMessage(const QString& message) {
    message_->setText(message);
    placeMessage();
}

QString ClosingOverlay::message() const {
    return message_->text();
}

void ClosingOverlay::resizeEvent(QResizeEvent* event) {
    LoadingOverlay::resizeEvent(event);
    placeMessage();
}

// A band across the lower part, so that the page's bars above stay in view.
void ClosingOverlay::placeMessage() {
    const int width = qMin(720, qMax(200, this->width() - 80));
    message_->setFixedWidth(width);
    message_->adjustSize();
    message_->move((this->width() - width) / 2,
                   qMax(0, this->height() - message_->height() - this->height() / 8));
}
