/*
 * A watcher thread waits up to the bound for finished_, else runs expired; the destructor sets the
 * flag, wakes and joins it, so no callback follows destruction.
 */
#include "teardown_watch.h"

#include <cstdio>
#include <cstdlib>

namespace app {

void endProcessNow(int exitCode) {
    // _Exit flushes nothing, so every C stream is flushed first.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

TeardownWatch::TeardownWatch(std::chrono::milliseconds bound, std::function<void()> expired) {
    watcher_ = std::thread([this, bound, expired = std::move(expired)] {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!done_.wait_for(lock, bound, [this] { return finished_; })) expired();
    });
}

TeardownWatch::~TeardownWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
    watcher_.join();
}

}  // namespace app
