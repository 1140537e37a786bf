// Animates a value from start to end, calling back at every step.
#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

class QVariantAnimation;

namespace ui {

class AnimationPlayer {
  public:
    AnimationPlayer();
    ~AnimationPlayer();

    void SetStartValue(qint64 value) { start_ = value; }
    void SetEndValue(qint64 value) { end_ = value; }
    // Share of the run spent speeding up (0: none).
    void SetSpeedUpRatio(double ratio) { speedUpRatio_ = ratio; }
    // Deceleration in pixels per ms squared (its sign is ignored); decides the
    // duration when no total time is set.
    void SetSpeedDownFactor(double factor) { speedDownFactor_ = factor; }
    void SetSpeedDownRatio(double ratio) { speedDownRatio_ = ratio; }
    // Total time in ms; negative: from the distance and the deceleration.
    void SetTotalMillSeconds(int ms) { totalMs_ = ms; }
    void SetCallback(std::function<void(qint64)> step) { step_ = std::move(step); }
    void SetCompleteCallback(std::function<void()> done) { done_ = std::move(done); }

    // Starts from the start value, replacing a running animation.
    void Start();
    void Stop();
    bool IsPlaying() const;
    int Duration() const;  // ms, as Start would use

  private:
    qint64 start_ = 0;
    qint64 end_ = 0;
    double speedUpRatio_ = 0;
    double speedDownFactor_ = 0;
    double speedDownRatio_ = 0;
    int totalMs_ = -1;
    std::function<void(qint64)> step_;
    std::function<void()> done_;
    std::unique_ptr<QVariantAnimation> anim_;
};

}  // namespace ui
