// A few threads that prepare, move and check chunks while the caller's thread
// takes their results in order: several transfers are in flight at once, and
// the pattern work runs beside them instead of between them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace sealcore {

class ChunkWorker {
  public:
    explicit ChunkWorker(int threads);
    ~ChunkWorker();  // runs what was posted, then ends
    ChunkWorker(const ChunkWorker&) = delete;
    ChunkWorker& operator=(const ChunkWorker&) = delete;

    // Queues a job; jobs start in the order posted and run side by side.
    std::future<void> Post(std::function<void()> job);

  private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::packaged_task<void()>> jobs_;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace sealcore
