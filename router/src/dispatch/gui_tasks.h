// Work that must run on the GUI thread (the pickers) handed over from the
// worker threads, which wait for it. The GUI thread serves it from its event
// loop, or while it waits for room in the request queue, so two workers
// waiting for dialogs never hold up a GUI thread that waits for them.
#pragma once

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class GuiTasks {
  public:
    // Called (on the worker) each time a task arrives: wakes the GUI thread.
    explicit GuiTasks(std::function<void()> wake) : wake_(std::move(wake)) {}

    // From a worker: runs task on the GUI thread and returns its text once
    // it ran; nullopt once cancelled.
    std::optional<QString> run(std::function<QString()> task);
    // On the GUI thread: runs every task that waits.
    void serve();
    // Waiting and later run() calls return false at once.
    void cancel();

  private:
    struct Task {
        std::function<QString()> work;
        QString result;  // kept here: the worker may have stopped waiting
        bool done = false;
    };

    const std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<Task>> waiting_;
    bool cancelled_ = false;
};
