// A second thread that prepares or checks chunks while the caller's thread
// moves others to or from the device, so the pattern work does not slow the
// transfer down. Jobs run one after another in the order posted; the caller
// waits only for the job whose buffer it needs next.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class ChunkWorker {
  public:
    ChunkWorker();
    ~ChunkWorker();  // runs what was posted, then ends
    ChunkWorker(const ChunkWorker&) = delete;
    ChunkWorker& operator=(const ChunkWorker&) = delete;

    // Queues a job; answers its ticket (1, 2, ...).
    uint64_t Post(std::function<void()> job);
    // Returns when the job with this ticket (and every one before it) has run.
    void WaitFor(uint64_t ticket);
    // Returns when every posted job has run.
    void Wait();

  private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable posted_;
    std::condition_variable finished_;
    std::deque<std::function<void()>> jobs_;
    uint64_t postedCount_ = 0;
    uint64_t doneCount_ = 0;
    bool quit_ = false;
    std::thread thread_;
};
