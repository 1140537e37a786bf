#include "request_queue.h"

#include <chrono>

namespace {

// How long a producer or a worker keeps looking, without the lock, before it
// sleeps: while requests stream in, room or an entry comes sooner than a
// wake-up would (a system call for the waker and a trip through the
// scheduler for the sleeper, which cost the most on a busy machine).
constexpr auto kSpin = std::chrono::microseconds(20);

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

template <typename Ready>
void spinUntil(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (!ready() && std::chrono::steady_clock::now() < until) cpuRelax();
}

}  // namespace

bool RequestQueue::push(QueueEntry entry, const std::function<void()>& serve) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool served = false;
    bool spun = false;
    uint64_t seen = wakeups_;
    for (;;) {
        if (!enabled_) return false;
        if (entries_.size() < capacity_) break;
        // Serve once before the first wait (work may already be waiting),
        // then after every wake-up.
        if (serve && (!served || seen != wakeups_)) {
            served = true;
            seen = wakeups_;
            lock.unlock();
            serve();
            lock.lock();
            continue;
        }
        if (!spun) {
            spun = true;
            lock.unlock();
            spinUntil([this] { return size_.load(std::memory_order_relaxed) < capacity_; });
            lock.lock();
            continue;
        }
        ++waitingProducers_;
        notFull_.wait(lock);
        --waitingProducers_;
        producerWoken_ = false;
    }
    entries_.push_back(std::move(entry));
    size_.store(entries_.size(), std::memory_order_relaxed);
    // Woken after the unlock, a worker does not run into the held lock; and
    // one that is busy needs no wake-up (a system call each).
    const bool wakeConsumer = waitingConsumers_ > 0;
    const bool wakeProducer = producerToWake();
    lock.unlock();
    if (wakeConsumer) notEmpty_.notify_one();
    if (wakeProducer) notFull_.notify_one();
    return true;
}

std::optional<QueueEntry> RequestQueue::pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (enabled_ && entries_.empty()) {
        lock.unlock();
        spinUntil([this] { return size_.load(std::memory_order_relaxed) > 0; });
        lock.lock();
    }
    ++waitingConsumers_;
    notEmpty_.wait(lock, [this] { return !enabled_ || !entries_.empty(); });
    --waitingConsumers_;
    if (!enabled_) return std::nullopt;
    QueueEntry entry = std::move(entries_.front());
    entries_.pop_front();
    size_.store(entries_.size(), std::memory_order_relaxed);
    const bool wake = producerToWake();
    lock.unlock();
    if (wake) notFull_.notify_one();
    return entry;
}

// One waiting producer is woken at a time, and only when none woken is
// still on its way: it wakes the next one itself when it leaves room behind.
// So the workers seldom pay for a wake-up (a costly system call) while
// producers queue up, and room for one never wakes them all.
bool RequestQueue::producerToWake() {
    if (entries_.size() >= capacity_ || waitingProducers_ == 0 || producerWoken_) return false;
    producerWoken_ = true;
    return true;
}

void RequestQueue::wakeProducers() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++wakeups_;
    notFull_.notify_all();
}

void RequestQueue::disable() {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = false;
    entries_.clear();
    size_.store(0, std::memory_order_relaxed);
    notEmpty_.notify_all();
    notFull_.notify_all();
}

size_t RequestQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}
