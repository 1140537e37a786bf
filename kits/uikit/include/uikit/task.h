// Tasks: posting to the UI thread, background work with continuations and cancellation.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

namespace ui {

// Runs fn on the UI thread (the thread of the Qt application) later; may be
// called from any thread. Dropped when there is no application.
void PostTaskToUi(std::function<void()> fn);
bool IsUiThread();

class CancellationSource {
  public:
    CancellationSource() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void Cancel() { flag_->store(true); }
    bool IsCanceled() const { return flag_->load(); }

  private:
    std::shared_ptr<std::atomic<bool>> flag_;  // shared by copies
};

// A piece of work on the kit's thread pool. Copies share the same work.
class Task {
  public:
    Task() = default;
    static Task Run(std::function<void()> fn);
    static Task Completed();

    // Runs next on the pool once this task has ended, however it ended; next
    // gets this task (Get rethrows its exception).
    Task Then(std::function<void(Task)> next) const;
    void Wait() const;
    bool IsDone() const;
    // Waits, then rethrows what the work threw.
    void Get() const;
    bool IsValid() const { return static_cast<bool>(state_); }

  private:
    struct State;
    explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}
    static void Finish(const std::shared_ptr<State>& state, std::exception_ptr error);
    std::shared_ptr<State> state_;
};

}  // namespace ui
