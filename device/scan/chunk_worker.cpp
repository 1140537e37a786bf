/*
 * Runs posted jobs on a fixed set of threads sharing one queue under one mutex: Post wraps a job
 * in a packaged_task, whose future becomes ready once it has run. The destructor sets quit, and
 * threads keep draining the queue before they end.
 */
#include "chunk_worker.h"

namespace sealcore {

ChunkWorker::ChunkWorker(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Loop(); });
}

ChunkWorker::~ChunkWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    posted_.notify_all();
    for (auto& t : threads_) t.join();
}

std::future<void> ChunkWorker::Post(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    std::future<void> done = task.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(task));
    }
    posted_.notify_one();
    return done;
}

void ChunkWorker::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The predicate covers spurious wakeups.
        posted_.wait(lock, [this] { return !jobs_.empty() || quit_; });
        if (jobs_.empty()) return;  // quit, with nothing left to run
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // The mutex is released while a job runs, so other threads can take jobs meanwhile.
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace sealcore
