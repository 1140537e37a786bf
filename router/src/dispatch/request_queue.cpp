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
    // Woken after the unlock, a worker does not run into the held lock.
    const bool wakeConsumer = consumerToWake();
    const bool wakeProducer = producerToWake();
    lock.unlock();
    if (wakeConsumer) notEmpty_.notify_one();
    if (wakeProducer) notFull_.notify_one();
    return true;
}

std::optional<QueueEntry> RequestQueue::pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (enabled_ && entries_.empty()) {
        ++waitingConsumers_;
        notEmpty_.wait(lock);
        --waitingConsumers_;
        // Every return counts, a spurious one too: a wake-up counted too
        // often would leave a worker asleep beside a waiting entry, one
        // counted too seldom only costs a wake-up.
        if (wokenConsumers_ > 0) --wokenConsumers_;
    }
    if (!enabled_) return std::nullopt;
    return takeFront(lock);
}

std::optional<QueueEntry> RequestQueue::tryPop() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!enabled_ || entries_.empty()) return std::nullopt;
    return takeFront(lock);
}

QueueEntry RequestQueue::takeFront(std::unique_lock<std::mutex>& lock) {
    QueueEntry entry = std::move(entries_.front());
    entries_.pop_front();
    const bool wakeConsumer = consumerToWake();
    const bool wakeProducer = producerToWake();
    lock.unlock();
    if (wakeConsumer) notEmpty_.notify_one();
    if (wakeProducer) notFull_.notify_one();
    return entry;
}

// A sleeping worker is woken only for an entry that no worker already awake
// or on its way will take: while requests stream in, the workers take them
// one after another without a wake-up (a system call for the waker and a
// trip through the scheduler for the sleeper) each.
bool RequestQueue::consumerToWake() {
    if (wokenConsumers_ >= waitingConsumers_ || size_t(wokenConsumers_) >= entries_.size())
        return false;
    ++wokenConsumers_;
    return true;
}

// One waiting producer is woken at a time, and only when none woken is
// still on its way: it wakes the next one itself when it leaves room behind.
// So the workers seldom pay for a wake-up while producers queue up, and room
// for one never wakes them all.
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
