/*
 * Moves a value from start_ to end_ over time, calling step_ with each rounded value and done_ at
 * the end. Start derives the length from Duration and an easing curve from the speed-up and
 * speed-down ratios, then runs a QVariantAnimation; Stop discards it.
 */
#include "uikit/animation_player.h"

#include <QEasingCurve>
#include <QVariantAnimation>
#include <cmath>

#include "uikit/global_manager.h"

namespace ui {

namespace {
constexpr int kDefaultMs = 300;
constexpr int kLongestMs = 1000;
}  // namespace

AnimationPlayer::AnimationPlayer() = default;
AnimationPlayer::~AnimationPlayer() = default;

int AnimationPlayer::Duration() const {
    // A totalMs_ of zero or more overrides the computed length.
    if (totalMs_ >= 0) return totalMs_;
    double a = std::fabs(speedDownFactor_);
    // With no slow-down factor the default of 300 ms is used.
    if (a <= 0) return kDefaultMs;
    // Slowing down evenly to rest over the distance d takes sqrt(2 d / a).
    double d = std::fabs(static_cast<double>(end_ - start_));
    // Example: d=200 and a=0.01 give sqrt(40000)=200 ms; longer results are capped at 1000 ms.
    return std::min(kLongestMs, static_cast<int>(std::sqrt(2 * d / a)));
}

void AnimationPlayer::Start() {
    // Stopping first keeps a restart from leaving two animations driving step_.
    Stop();
    // In instant mode, or when the length is 0 (start equals end), it jumps to the end: one step_
    // call, then done_, and no animation object.
    if (GlobalManager::Instance().AnimationsInstant() || Duration() == 0) {
        if (step_) step_(end_);
        if (done_) done_();
        return;
    }
    anim_ = std::make_unique<QVariantAnimation>();
    anim_->setStartValue(static_cast<double>(start_));
    anim_->setEndValue(static_cast<double>(end_));
    anim_->setDuration(Duration());
    QEasingCurve::Type curve = QEasingCurve::Linear;
    // Both ratios set means ease in and out, only one means easing on that side, and neither means
    // linear.
    if (speedUpRatio_ > 0 && speedDownRatio_ > 0)
        curve = QEasingCurve::InOutQuad;
    else if (speedDownRatio_ > 0)
        curve = QEasingCurve::OutQuad;
    else if (speedUpRatio_ > 0)
        curve = QEasingCurve::InQuad;
    anim_->setEasingCurve(curve);
    QObject::connect(anim_.get(), &QVariantAnimation::valueChanged, [this](const QVariant& v) {
        if (step_) step_(static_cast<qint64>(std::llround(v.toDouble())));
    });
    QObject::connect(anim_.get(), &QVariantAnimation::finished, [this] {
        if (done_) done_();
    });
    anim_->start();
}

void AnimationPlayer::Stop() {
    if (anim_) {
        // Disconnecting first keeps the dropped animation from calling step_ or done_.
        anim_->disconnect();
        anim_->stop();
        anim_.reset();
    }
}

bool AnimationPlayer::IsPlaying() const {
    return anim_ && anim_->state() == QAbstractAnimation::Running;
}

}  // namespace ui
