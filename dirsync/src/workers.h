// A small pool of threads for the synchronisation calls: stats and file copies
// run on it while the walk itself, and every progress report, stays in order
// on the caller's thread. It outlives a call, so that the count pass and the
// copy pass after it share their threads; a thread left without work for a
// while ends, and the next task starts one again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dirsync {

class Workers {
  public:
    explicit Workers(unsigned count,
                     std::chrono::milliseconds idle = std::chrono::milliseconds(2000));
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void submit(std::function<void()> task);
    // Queues the tasks in order under one lock and wakes as many threads as they need.
    void submit(std::vector<std::function<void()>> tasks);
    // fn(i) for i in [0, n), spread over the pool and the caller; returns when all ran.
    void forEach(size_t n, const std::function<void(size_t)>& fn);
    // Waits until done() holds; done is rechecked whenever a task ends or calls
    // notifyWaiters(). done must read std::atomic values that the tasks set
    // (sequentially consistent): a task that ends while nobody waits wakes nobody.
    void waitUntil(const std::function<bool()>& done);
    // For a task that sets what a waiter waits for and goes on with more work.
    void notifyWaiters();
    // Returns once every task queued so far has run.
    void drain();
    // Threads started and not ended, for tests.
    unsigned threadsRunning();
    // Threads it runs at most.
    unsigned size() const { return count_; }

    static unsigned defaultCount();

  private:
    void loop();
    void startThreads();

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable finished_;
    std::deque<std::function<void()>> queue_;
    bool closing_ = false;
    std::atomic<int> waiting_{0};  // callers in waitUntil or drain
    const unsigned count_;
    const std::chrono::milliseconds idle_;
    unsigned live_ = 0;   // threads that take tasks
    unsigned free_ = 0;   // of those, the ones not running a task
    size_t running_ = 0;  // tasks being run
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> ended_;  // threads that left loop(), to be joined
};

}  // namespace dirsync
