#include "request_queue.h"

bool RequestQueue::push(QueueEntry entry, const std::function<void()>& serve) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool served = false;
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
        ++waitingProducers_;
        notFull_.wait(lock);
        --waitingProducers_;
        producerWoken_ = false;
    }
    entries_.push_back(std::move(entry));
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
    ++waitingConsumers_;
    notEmpty_.wait(lock, [this] { return !enabled_ || !entries_.empty(); });
    --waitingConsumers_;
    if (!enabled_) return std::nullopt;
    QueueEntry entry = std::move(entries_.front());
    entries_.pop_front();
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
    notEmpty_.notify_all();
    notFull_.notify_all();
}

size_t RequestQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}
