// The bounded queue between the page's requests and the two worker threads.
// A producer blocks while it is full; one that may not block outright (the
// GUI thread, which has to show the pickers the workers wait for) gives a
// serve function that runs whenever wakeProducers() is called meanwhile.
// Neither side spins: a side that has to wait sleeps until woken.
#pragma once

#include <QString>
#include <QVariantList>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

struct QueueEntry {
    int kind = 0;    // 0: query (answered), 1: invocation (not answered)
    int64_t id = 0;  // the query's id, all 64 bits; 0 for an invocation
    QString method;
    QVariantList arguments;
};

class RequestQueue {
  public:
    explicit RequestQueue(size_t capacity) : capacity_(capacity) {}

    // False, and nothing queued, once the queue is disabled.
    bool push(QueueEntry entry, const std::function<void()>& serve = {});
    // Blocks until an entry is there; nullopt once the queue is disabled.
    std::optional<QueueEntry> pop();
    // An entry that is waiting already; nullopt at once when there is none.
    std::optional<QueueEntry> tryPop();
    // Wakes blocked producers so that they run their serve function.
    void wakeProducers();
    // Wakes everybody; entries still waiting are dropped unanswered.
    void disable();
    size_t size() const;

  private:
    QueueEntry takeFront(std::unique_lock<std::mutex>& lock);
    bool consumerToWake();
    bool producerToWake();

    const size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable notEmpty_;
    std::condition_variable notFull_;
    std::deque<QueueEntry> entries_;
    uint64_t wakeups_ = 0;
    int waitingProducers_ = 0;  // blocked in push / pop, under mutex_
    int waitingConsumers_ = 0;
    int wokenConsumers_ = 0;      // consumers woken that have not run yet
    bool producerWoken_ = false;  // a producer was woken and has not run yet
    bool enabled_ = true;
};
