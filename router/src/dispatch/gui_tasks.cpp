/*
 * Hands work from worker threads to the GUI thread. run queues a shared task under the mutex,
 * calls wake outside it, and blocks until serve has run the task or cancel is called. serve takes
 * one task at a time and runs it without holding the mutex, because the work may enter serve
 * again.
 */
#include "gui_tasks.h"

std::optional<QString> GuiTasks::run(std::function<QString()> task) {
    auto entry = std::make_shared<Task>();
    entry->work = std::move(task);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_) return std::nullopt;
        waiting_.push_back(entry);
    }
    wake_();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return entry->done || cancelled_; });
    // done is checked before cancellation, so a task that finished just before cancel still
    // returns its text.
    if (!entry->done) return std::nullopt;
    return entry->result;
}

void GuiTasks::serve() {
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (cancelled_ || waiting_.empty()) return;
            task = waiting_.front();
            waiting_.pop_front();
        }
        // A dialog runs an event loop of its own, in which serve() may run again.
        QString result = task->work();
        std::lock_guard<std::mutex> lock(mutex_);
        task->result = std::move(result);
        task->done = true;
        done_.notify_all();
    }
}

void GuiTasks::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    waiting_.clear();
    done_.notify_all();
}
