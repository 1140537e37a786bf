#include "workers.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace dirsync {
namespace {

// After its own share of a forEach the caller waits for at most one call per
// helper, usually a few microseconds: shorter than a sleep and a wake-up.
constexpr auto kSpin = std::chrono::microseconds(20);

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Polls ready() for a short while; true as soon as it holds.
template <typename Ready>
bool spinUntil(Ready ready) {
    auto until = std::chrono::steady_clock::now() + kSpin;
    for (unsigned i = 1;; ++i) {
        if (ready()) return true;
        if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
        relax();
    }
}

}  // namespace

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

void Workers::submit(std::vector<std::function<void()>> tasks) {
    if (tasks.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& task : tasks) queue_.push_back(std::move(task));
    }
    if (tasks.size() >= threads_.size()) {
        work_.notify_all();
    } else {
        for (size_t i = 0; i < tasks.size(); ++i) work_.notify_one();
    }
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
        // The task's atomic stores come before this load: a waiter counted later
        // sees them in its own check, so only one counted earlier needs waking.
        if (waiting_.load() > 0) {
            // A waiter holds the lock from its check until it sleeps.
            { std::lock_guard<std::mutex> lock(mutex_); }
            finished_.notify_all();
        }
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
    submit(std::vector<std::function<void()>>(std::min<size_t>(threads_.size(), n / 16), run));
    run();
    auto allEnded = [&] { return shared->ended.load() == n; };
    if (!spinUntil(allEnded)) waitUntil(allEnded);
}

}  // namespace dirsync
