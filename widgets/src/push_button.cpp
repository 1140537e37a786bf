/*
 * Switches among frames cut from one image strip as the mouse enters, leaves, presses and
 * releases, and paints only the frame of the current state. Each handler also calls the
 * QPushButton one, so the button still clicks as usual.
 */
#include "widgets/push_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

push_button::push_button(QWidget* parent) : QPushButton(parent) {}

void push_button::loadPixmap(const QString& path, int frameCount) {
    image_.load(path);
    frameCount_ = std::max(1, frameCount);
    // A 90-pixel strip of 3 frames gives 30-pixel frames; integer division drops any remainder.
    frameWidth_ = image_.width() / frameCount_;
    frameHeight_ = image_.height();
    setFixedSize(frameWidth_, frameHeight_);
}

void push_button::enterEvent(QEvent* event) {
    state_ = 1;
    update();
    QPushButton::enterEvent(event);
}

void push_button::leaveEvent(QEvent* event) {
    state_ = 0;
    update();
    QPushButton::leaveEvent(event);
}

void push_button::mousePressEvent(QMouseEvent* event) {
    // Only the left button shows the pressed frame; pressed_ lets the matching release bring back
    // the hover frame.
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        state_ = 2;
        update();
    }
    QPushButton::mousePressEvent(event);
}

void push_button::mouseReleaseEvent(QMouseEvent* event) {
    if (pressed_) {
        pressed_ = false;
        state_ = 1;
        update();
    }
    QPushButton::mouseReleaseEvent(event);
}

void push_button::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    const int left = frameCount_ == 1 ? 0 : frameWidth_ * state_;
    painter.drawPixmap(rect(), image_, QRect(left, 0, frameWidth_, frameHeight_));
}
