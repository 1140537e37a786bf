/*
 * A label that draws a filled rounded bar under its text, sized by where the value sits in the
 * min–max range.
 */
#include "uikit/progress.h"

#include <QPainter>
#include <QPainterPath>

#include "uikit/global_manager.h"

namespace ui {

Progress::Progress(QWidget* parent) : Label(parent) {
    SetTextAlign(Qt::AlignCenter);
    SetWidthSpec(SizeSpec::Stretch());
}

void Progress::SetRange(int minimum, int maximum) {
    min_ = minimum;
    // A max below min collapses the range to min, and the current value is clamped into the new
    // range.
    max_ = std::max(minimum, maximum);
    value_ = std::clamp(value_, min_, max_);
    update();
}

void Progress::SetValue(int value) {
    int v = std::clamp(value, min_, max_);
    if (v == value_) return;
    value_ = v;
    update();
    // Only an actual change fires kEventValueChange, carrying the clamped value.
    FireEvent(kEventValueChange, v);
}

void Progress::SetProgressColor(const QString& colour) {
    progressColor_ = colour;
    update();
}

bool Progress::SetAttribute(const QString& name, const QString& value) {
    if (name == "min") {
        SetRange(value.toInt(), max_);
    } else if (name == "max") {
        SetRange(min_, value.toInt());
    } else if (name == "value") {
        // The value is clamped to the range current when it is read, so a value read before a
        // wider max is cut short.
        SetValue(value.toInt());
    } else if (name == "progresscolor") {
        SetProgressColor(value);
    } else {
        return Label::SetAttribute(name, value);
    }
    return true;
}

void Progress::PaintBackground(QPainter& painter) {
    Label::PaintBackground(painter);
    if (max_ <= min_) return;
    // Multiplies in 64 bits before dividing: a width of 200 with value 25 in 0..100 gives 50.
    int width =
        static_cast<int>(static_cast<qint64>(rect().width()) * (value_ - min_) / (max_ - min_));
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, width, height()), 3, 3);
    painter.fillPath(path, GlobalManager::Instance().GetColor(progressColor_));
}

}  // namespace ui
