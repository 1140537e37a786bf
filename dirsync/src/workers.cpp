#include "workers.h"

#include <sched.h>

#include <algorithm>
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

Workers::Workers(unsigned count, std::chrono::milliseconds idle)
    : count_(std::max(count, 1u)), idle_(idle) {}

Workers::~Workers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
}

unsigned Workers::defaultCount() {
    // The cores this process may run on, not the machine's: under `taskset -c
    // 0,1` more threads than two only take turns.
    unsigned cores = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = static_cast<unsigned>(CPU_COUNT(&allowed));
    // Enough to keep a device's queue busy with small files; more only adds contention.
    return std::clamp(cores, 2u, 8u);
}

// Under the lock: a thread for each queued task that no free thread will take.
void Workers::startThreads() {
    if (queue_.size() <= free_ || live_ == count_) return;
    if (!ended_.empty()) {
        // They hold no lock on their way out, so joining here cannot wait on us.
        auto gone = [this](std::thread& t) {
            if (std::find(ended_.begin(), ended_.end(), t.get_id()) == ended_.end()) return false;
            t.join();
            return true;
        };
        threads_.erase(std::remove_if(threads_.begin(), threads_.end(), gone), threads_.end());
        ended_.clear();
    }
    for (size_t need = queue_.size() - free_; need > 0 && live_ < count_; --need) {
        threads_.emplace_back([this] { loop(); });
        ++live_;
        ++free_;
    }
}

void Workers::submit(std::function<void()> task) {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(task));
        wake = free_ > 0;
        startThreads();
    }
    if (wake) work_.notify_one();
}

void Workers::submit(std::vector<std::function<void()>> tasks) {
    if (tasks.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& task : tasks) queue_.push_back(std::move(task));
        startThreads();
    }
    if (tasks.size() >= count_) {
        work_.notify_all();
    } else {
        for (size_t i = 0; i < tasks.size(); ++i) work_.notify_one();
    }
}

void Workers::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        auto ready = [this] { return closing_ || !queue_.empty(); };
        if (!work_.wait_for(lock, idle_, ready) || queue_.empty()) break;
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        --free_;
        ++running_;
        lock.unlock();
        task();
        task = nullptr;  // what it holds goes before the task counts as ended
        lock.lock();
        ++free_;
        --running_;
        // A waiter holds the lock from its check until it sleeps; it is woken
        // once the lock is free, or it would wake only to wait for the lock.
        if (waiting_.load() > 0) {
            lock.unlock();
            finished_.notify_all();
            lock.lock();
        }
    }
    --free_;
    --live_;
    ended_.push_back(std::this_thread::get_id());
}

void Workers::notifyWaiters() {
    // The task's atomic stores come before this load: a waiter counted later
    // sees them in its own check, so only one counted earlier needs waking.
    if (waiting_.load() > 0) {
        { std::lock_guard<std::mutex> lock(mutex_); }
        finished_.notify_all();
    }
}

void Workers::waitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    finished_.wait(lock, done);
    --waiting_;
}

void Workers::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    finished_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
    --waiting_;
}

unsigned Workers::threadsRunning() {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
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
    submit(std::vector<std::function<void()>>(std::min<size_t>(count_, n / 16), run));
    run();
    auto allEnded = [&] { return shared->ended.load() == n; };
    if (!spinUntil(allEnded)) waitUntil(allEnded);
}

}  // namespace dirsync
