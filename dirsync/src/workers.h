// A small pool of threads for one synchronisation call: stats and file copies
// run on it while the walk itself, and every progress report, stays in order
// on the caller's thread.
#pragma once

#include <atomic>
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
    explicit Workers(unsigned count);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void submit(std::function<void()> task);
    // Queues the tasks in order under one lock and wakes as many threads as they need.
    void submit(std::vector<std::function<void()>> tasks);
    // fn(i) for i in [0, n), spread over the pool and the caller; returns when all ran.
    void forEach(size_t n, const std::function<void(size_t)>& fn);
    // Waits until done() holds; done is rechecked whenever a task ends. done must
    // read std::atomic values that the tasks set (sequentially consistent): a
    // task that ends while nobody waits wakes nobody.
    void waitUntil(const std::function<bool()>& done);

    static unsigned defaultCount();

  private:
    void loop();

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable finished_;
    std::deque<std::function<void()>> queue_;
    bool closing_ = false;
    std::atomic<int> waiting_{0};  // callers in waitUntil
    std::vector<std::thread> threads_;
};

}  // namespace dirsync
