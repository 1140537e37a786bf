/*
 * Runs posted jobs one at a time on one background thread. Post, WaitFor and Wait share the mutex,
 * the queue and two counters. Because jobs finish in posting order, a ticket is done once
 * doneCount_ reaches it.
 */
#include "chunk_worker.h"

ChunkWorker::ChunkWorker() : thread_([this] { Loop(); }) {}

ChunkWorker::~ChunkWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    posted_.notify_all();
    thread_.join();
}

uint64_t ChunkWorker::Post(std::function<void()> job) {
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        ticket = ++postedCount_;
    }
    posted_.notify_one();
    return ticket;
}

void ChunkWorker::WaitFor(uint64_t ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return doneCount_ >= ticket; });
}

void ChunkWorker::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return doneCount_ >= postedCount_; });
}

void ChunkWorker::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        posted_.wait(lock, [this] { return !jobs_.empty() || quit_; });
        // A quit request returns only once the queue is empty, so the destructor's join waits for
        // every job posted before it.
        if (jobs_.empty()) return;  // quit, with nothing left to run
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // The lock is dropped while the job runs so that Post and the waiters are not held up.
        lock.unlock();
        job();
        lock.lock();
        ++doneCount_;
        finished_.notify_all();
    }
}
