/*
 * Runs posted jobs one at a time on a single background thread. Post stores the job in job_ and
 * sets busy_ under mutex_, Loop runs it and clears busy_, and Post, Wait and the destructor each
 * block on changed_ until busy_ is false.
 */
#include "chunk_worker.h"

// thread_ is declared after mutex_, changed_ and the flags, so they are built before Loop starts
// reading them.
ChunkWorker::ChunkWorker() : thread_([this] { Loop(); }) {}

ChunkWorker::~ChunkWorker() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ChunkWorker::Post(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    job_ = std::move(job);
    busy_ = true;
    lock.unlock();
    changed_.notify_all();
}

void ChunkWorker::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
}

void ChunkWorker::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || quit_; });
        if (busy_) {
            // The job is moved out and run with the mutex released, so Post and Wait can lock it
            // meanwhile; busy_ stays true until the job returns.
            auto job = std::move(job_);
            lock.unlock();
            job();
            lock.lock();
            busy_ = false;
            changed_.notify_all();
            continue;
        }
        if (quit_) return;
    }
}
