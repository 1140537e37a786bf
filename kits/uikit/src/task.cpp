/*
 * Runs functions on the kit's thread pool and chains follow-up work onto them. Each Task shares
 * one State holding a done flag, a captured exception and pending continuations, all guarded by
 * its mutex. Run and Then both end in Finish, which marks the state done and hands its
 * continuations to the pool. Wait blocks on the condition variable until done, and Get waits and
 * then rethrows any stored error. PostTaskToUi and IsUiThread tie work to the application object's
 * thread.
 */
#include "uikit/task.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace ui {

void PostTaskToUi(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object or an empty function nothing is posted. Otherwise the queued call
    // runs fn later from the event loop of the application object's thread.
    if (!app || !fn) return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool IsUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

namespace {
// The kit's own pool: continuations never wait for it to have a free thread
// because tasks that sleep (progress tickers) take one each.
QThreadPool& Pool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // At least eight threads, even on machines with fewer cores.
        p->setMaxThreadCount(std::max(8, QThread::idealThreadCount()));
        return p;
    }();
    return *pool;
}
}  // namespace

struct Task::State {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::exception_ptr error;
    std::vector<std::function<void()>> continuations;
};

void Task::Finish(const std::shared_ptr<State>& state, std::exception_ptr error) {
    std::vector<std::function<void()>> next;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->done = true;
        state->error = error;
        // The list is taken under the same lock that Then checks. A Then arriving afterwards sees
        // done and starts itself, so no continuation is lost or run twice.
        next.swap(state->continuations);
    }
    state->done_cv.notify_all();
    // Continuations start outside the lock, each as its own pool job.
    for (auto& fn : next) Pool().start(QRunnable::create(std::move(fn)));
}

Task Task::Run(std::function<void()> fn) {
    auto state = std::make_shared<State>();
    Pool().start(QRunnable::create([state, fn = std::move(fn)] {
        std::exception_ptr error;
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        Finish(state, error);
    }));
    return Task(state);
}

Task Task::Completed() {
    auto state = std::make_shared<State>();
    state->done = true;
    return Task(state);
}

Task Task::Then(std::function<void(Task)> next) const {
    auto result = std::make_shared<State>();
    Task antecedent = *this;
    auto run = [result, antecedent, next = std::move(next)] {
        std::exception_ptr error;
        try {
            // next receives the antecedent so it can call Get to see the antecedent's error. A
            // throw from next becomes the error of the returned task.
            next(antecedent);
        } catch (...) {
            error = std::current_exception();
        }
        Finish(result, error);
    };
    bool now = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->done) {
            now = true;
        } else {
            state_->continuations.push_back(run);
        }
    }
    // The antecedent had already finished, so the continuation is started at once instead of
    // waiting in a list.
    if (now) Pool().start(QRunnable::create(std::move(run)));
    return Task(result);
}

void Task::Wait() const {
    if (!state_) return;
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->done_cv.wait(lock, [this] { return state_->done; });
}

bool Task::IsDone() const {
    // A Task with no state counts as done, and Wait returns at once for it.
    if (!state_) return true;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->done;
}

void Task::Get() const {
    Wait();
    if (state_ && state_->error) std::rethrow_exception(state_->error);
}

}  // namespace ui
