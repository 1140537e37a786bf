// The end of the process once its window has gone: never later than a bound.
// A worker that a stop did not reach (inside a read that never returns)
// would otherwise keep a process without a window alive while the objects
// it works for wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace app {

// Ends the process at once with exitCode: output flushed, no destructor or
// exit handler run (they would wait for the work left behind).
[[noreturn]] void endProcessNow(int exitCode);

// While it lives, the process ends (expired, by default endProcessNow) when
// bound passes.
class TeardownWatch {
  public:
    TeardownWatch(std::chrono::milliseconds bound, std::function<void()> expired);
    ~TeardownWatch();
    TeardownWatch(const TeardownWatch&) = delete;
    TeardownWatch& operator=(const TeardownWatch&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread watcher_;
};

}  // namespace app
