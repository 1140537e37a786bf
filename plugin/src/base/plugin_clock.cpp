/*
 * Supplies the real clock: steady time for durations, Qt's wall clock for stored times, and pauses
 * on a condition variable that wake() cuts short.
 */
#include "base/plugin_clock.h"

#include <QDateTime>
#include <condition_variable>
#include <mutex>

namespace {

class SystemClock : public PluginClock {
  public:
    int64_t nowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    int64_t epochMs() override { return QDateTime::currentMSecsSinceEpoch(); }

    bool pause(std::chrono::milliseconds duration) override {
        std::unique_lock<std::mutex> lock(mutex_);
        // awake_ is never reset, so after wake() every pause returns false at once.
        return !woken_.wait_for(lock, duration, [this] { return awake_; });
    }

    void wake() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the lock, so a pause that is about to wait cannot miss it.
            awake_ = true;
        }
        woken_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool awake_ = false;
};

}  // namespace

std::shared_ptr<PluginClock> makeSystemClock() {
    return std::make_shared<SystemClock>();
}
