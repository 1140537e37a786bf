#include "workers.h"

#include <algorithm>
#include <memory>

namespace dirsync {

Workers::Workers(unsigned count) {
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { loop(); });
}

Workers::~Workers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
}

unsigned Workers::defaultCount() {
    // Enough to keep a device's queue busy with small files; more only adds contention.
    return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

void Workers::submit(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(task));
    }
    work_.notify_one();
}

void Workers::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
        bool wake = false;
        {
            // Taking the lock orders the task's effects before a waiter's recheck.
            std::lock_guard<std::mutex> lock(mutex_);
            wake = waiting_ > 0;
        }
        if (wake) finished_.notify_all();
    }
}

void Workers::waitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    finished_.wait(lock, done);
    --waiting_;
}

void Workers::forEach(size_t n, const std::function<void(size_t)>& fn) {
    struct Shared {
        std::atomic<size_t> next{0};
        std::atomic<size_t> ended{0};
    };
    auto shared = std::make_shared<Shared>();
    size_t n_ = n;
    auto run = [shared, n_, &fn] {
        for (size_t i; (i = shared->next++) < n_;) {
            fn(i);
            ++shared->ended;
        }
    };
    // A helper per 16 entries: fewer wake-ups, each worth its cost.
    size_t helpers = std::min<size_t>(threads_.size(), n / 16);
    for (size_t h = 0; h < helpers; ++h) submit(run);
    run();
    waitUntil([&] { return shared->ended.load() == n; });
}

}  // namespace dirsync
