/*
 * Wraps a QMovie that reads the picture's bytes from an in-memory buffer and repaints the owner
 * control on each frame. The movie's finished signal restarts it until the requested plays are
 * used up, then fires kEventPlayEnd on the owner. When animations are instant, Start shows the
 * last frame and posts the end event instead.
 */
#include "image_animation.h"

#include "uikit/control.h"
#include "uikit/global_manager.h"
#include "uikit/task.h"

namespace ui {

ImageAnimation::ImageAnimation(Control* owner, const QByteArray& bytes, int playCount)
    : owner_(owner), bytes_(bytes), buffer_(&bytes_), playCount_(playCount) {
    buffer_.open(QIODevice::ReadOnly);
    movie_ = std::make_unique<QMovie>(&buffer_);
    movie_->setCacheMode(QMovie::CacheAll);
    frames_ = movie_->frameCount();
    movie_->jumpToFrame(0);
    QObject::connect(movie_.get(), &QMovie::frameChanged, [this](int f) { OnFrame(f); });
    QObject::connect(movie_.get(), &QMovie::finished, [this] {
        // QMovie ends after the picture's own loops; a count of ours goes on.
        if (!playing_) return;
        // With playCount 3, the first two finishes bring playsLeft to 2 and 1 and restart. The
        // third reaches 0 and ends, giving three plays. With playCount 0, the first finish ends
        // play.
        if (playCount_ > 0 && --playsLeft_ > 0) {
            movie_->start();
            return;
        }
        playing_ = false;
        owner_->FireEvent(kEventPlayEnd);
    });
}

void ImageAnimation::Start() {
    if (!IsAnimated()) return;
    playing_ = true;
    playsLeft_ = playCount_;
    if (GlobalManager::Instance().AnimationsInstant()) {
        // As if played through: the last frame, and the end event after this call.
        movie_->jumpToFrame(frames_ - 1);
        owner_->update();
        // A count of 0 with a picture that loops forever would never end, so no end event is
        // posted.
        bool loopsForever = playCount_ == 0 && movie_->loopCount() < 0;
        if (loopsForever) return;
        std::weak_ptr<WeakFlag> alive = owner_->GetWeakFlag();
        Control* owner = owner_;
        // The weak flag lets the posted task detect an owner destroyed before it runs.
        PostTaskToUi([alive, owner, this] {
            if (alive.expired() || !playing_) return;
            playing_ = false;
            owner->FireEvent(kEventPlayEnd);
        });
        return;
    }
    movie_->stop();
    movie_->jumpToFrame(0);
    movie_->start();
}

void ImageAnimation::Stop() {
    playing_ = false;
    movie_->stop();
    movie_->jumpToFrame(0);
    owner_->update();
}

bool ImageAnimation::IsPlaying() const {
    return playing_;
}

QImage ImageAnimation::CurrentFrame() const {
    return movie_->currentImage();
}

void ImageAnimation::OnFrame(int) {
    owner_->update();
}

}  // namespace ui
