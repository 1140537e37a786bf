/*
 * A clickable label that paints per-state colours and images and can fade its hot look in and out.
 * The state is worked out on demand in the order disabled, pushed, hot, normal. Painting and text
 * colour fall back to the normal state when the current one has nothing set. A left-button press
 * marks the button pushed; a release inside it while enabled fires a click through Activate, and
 * so do Space and Return. CheckBox builds on this with its own Activate and StateImage.
 */
#include "uikit/button.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>

#include "uikit/global_manager.h"
#include "uikit/window.h"

namespace ui {

namespace {
// Length of the hot fade, in milliseconds.
constexpr int kHotFadeMs = 150;
}

Button::Button(QWidget* parent) : Label(parent) {
    SetTextAlign(Qt::AlignCenter);
    // Tab focus only, so a mouse click does not take keyboard focus.
    setFocusPolicy(Qt::TabFocus);
}

Button::~Button() = default;

void Button::SetStateImage(State state, const QString& image) {
    images_[state] = ParseImageSpec(image);
    update();
}

void Button::SetStateColor(State state, const QString& colour) {
    colors_[state] = colour;
    update();
}

void Button::SetStateTextColor(State state, const QString& colour) {
    textColors_[state] = colour;
    update();
}

// The order matters: a disabled button never shows pushed or hot, and a pushed one shows pushed
// even while hot.
Button::State Button::CurrentState() const {
    if (!isEnabled()) return kDisabled;
    if (pushed_) return kPushed;
    if (IsHot()) return kHot;
    return kNormal;
}

bool Button::SetAttribute(const QString& name, const QString& value) {
    static const struct {
        const char* prefix;
        State state;
    } states[] = {{"normal", kNormal}, {"hot", kHot}, {"pushed", kPushed}, {"disabled", kDisabled}};
    for (const auto& s : states) {
        QString p = QLatin1String(s.prefix);
        if (name == p + "image") {
            SetStateImage(s.state, value);
            return true;
        }
        if (name == p + "color") {
            SetStateColor(s.state, value);
            return true;
        }
        // normaltextcolor falls through to Label::SetAttribute, so the normal text colour remains
        // the label's.
        if (name == p + "textcolor" && s.state != kNormal) {
            SetStateTextColor(s.state, value);
            return true;
        }
    }
    if (name == "fadehot") {
        SetFadeHot(ParseBool(value));
        return true;
    }
    return Label::SetAttribute(name, value);
}

QSize Button::EstimateSize(const QSize& available) const {
    QSize size = Label::EstimateSize(available);
    const ImageSpec& normal = StateImage(kNormal);
    if (!normal.IsEmpty()) {
        // The image's natural size comes from its source rect if one is given, otherwise from the
        // loaded file.
        QSize image =
            normal.source.isEmpty()
                ? GlobalManager::Instance().LoadPixmap(ResolveSkinFile(this, normal.file)).size()
                : normal.source.size();
        // A destination rect overrides that, and the button must reach its right and bottom edges:
        // dest (10,10)-(29,19) needs 30 by 20.
        if (!normal.dest.isEmpty())
            image = QSize(normal.dest.right() + 1, normal.dest.bottom() + 1);
        // The result is the larger of text and image in each dimension.
        size = size.expandedTo(image);
    }
    return size;
}

void Button::PaintBackground(QPainter& painter) {
    Label::PaintBackground(painter);
    State state = CurrentState();
    GlobalManager& gm = GlobalManager::Instance();
    // A state with no colour of its own uses the normal colour.
    QString colour = colors_[state].isEmpty() ? colors_[kNormal] : colors_[state];
    // While fading, the base layer stays normal and the hot colour is blended over it below.
    if (fadeHot_ && state == kHot) colour = colors_[kNormal];
    if (!colour.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(gm.GetColor(colour));
        painter.drawRoundedRect(rect(), 4, 4);
    }
    // The fade path also runs after the mouse leaves, while hotAlpha_ is still above zero, so the
    // fade-out is drawn.
    if (fadeHot_ && (state == kHot || hotAlpha_ > 0) && state != kPushed && state != kDisabled) {
        // The hot look fades over the normal one.
        DrawImage(painter, this, StateImage(kNormal), rect());
        if (!colors_[kHot].isEmpty()) {
            painter.setOpacity(hotAlpha_);
            painter.setBrush(gm.GetColor(colors_[kHot]));
            painter.drawRoundedRect(rect(), 4, 4);
            painter.setOpacity(1.0);
        }
        DrawImage(painter, this, StateImage(kHot), rect(), hotAlpha_);
        return;
    }
    // DrawImage returns false when nothing was drawn, and the normal image is used instead.
    if (!DrawImage(painter, this, StateImage(state), rect())) {
        DrawImage(painter, this, StateImage(kNormal), rect());
    }
}

QColor Button::CurrentTextColor() const {
    State state = CurrentState();
    if (state != kNormal && !textColors_[state].isEmpty()) {
        return GlobalManager::Instance().GetColor(textColors_[state]);
    }
    return Label::CurrentTextColor();
}

void Button::AnimateHot(bool in) {
    if (!fadeHot_) return;
    // With instant animations the alpha jumps straight to its end value.
    if (GlobalManager::Instance().AnimationsInstant()) {
        hotAlpha_ = in ? 1.0 : 0.0;
        update();
        return;
    }
    // The animation is created once and reused for every later fade.
    if (!hotFade_) {
        hotFade_ = std::make_unique<QVariantAnimation>();
        hotFade_->setDuration(kHotFadeMs);
        QObject::connect(hotFade_.get(), &QVariantAnimation::valueChanged, this,
                         [this](const QVariant& v) {
                             hotAlpha_ = v.toReal();
                             update();
                         });
    }
    hotFade_->stop();
    // Starting from the current alpha lets a reversed fade continue from mid-way instead of
    // jumping.
    hotFade_->setStartValue(hotAlpha_);
    hotFade_->setEndValue(in ? 1.0 : 0.0);
    hotFade_->start();
}

void Button::enterEvent(QEvent* event) {
    Label::enterEvent(event);
    AnimateHot(true);
    update();
}

void Button::leaveEvent(QEvent* event) {
    Label::leaveEvent(event);
    AnimateHot(false);
    update();
}

void Button::mousePressEvent(QMouseEvent* event) {
    // Presses of other buttons neither mark the button pushed nor reach Label.
    if (event->button() != Qt::LeftButton) return;
    pushed_ = true;
    update();
    Label::mousePressEvent(event);
}

void Button::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    bool wasPushed = pushed_;
    pushed_ = false;
    update();
    // The base handler fires events whose handlers may destroy the button; QPointer detects that
    // before the button is touched again.
    QPointer<Button> self(this);
    Label::mouseReleaseEvent(event);
    // A click needs both press and release inside the button, so dragging out before release
    // cancels it.
    if (self && wasPushed && rect().contains(event->pos()) && isEnabled()) Activate();
}

void Button::keyPressEvent(QKeyEvent* event) {
    // Space and Return activate directly, without going through the pushed state.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) {
        Activate();
        return;
    }
    Label::keyPressEvent(event);
}

void Button::Activate() {
    FireEvent(kEventClick);
}

}  // namespace ui
