// A second thread that prepares or checks one chunk while the caller's thread
// moves the next one to or from the device, so the pattern work does not
// slow the transfer down. One job at a time.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class ChunkWorker {
  public:
    ChunkWorker();
    ~ChunkWorker();
    ChunkWorker(const ChunkWorker&) = delete;
    ChunkWorker& operator=(const ChunkWorker&) = delete;

    // Waits for the job before, then hands this one over.
    void Post(std::function<void()> job);
    // Returns when the last job has run.
    void Wait();

  private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool busy_ = false;
    bool quit_ = false;
    std::thread thread_;
};
