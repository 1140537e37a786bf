/*
 * Checks the kit's asynchronous helpers: Task continuations and exceptions, shared cancellation,
 * posting to the UI thread, weak callbacks, repeating timers and AnimationPlayer. Tests that need
 * the event loop start the shared QApplication and wait with QTest::qWaitFor, which processes
 * events while it polls.
 */
#include "uikit/task.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QThread>
#include <atomic>
#include <stdexcept>

#include "kit_test_support.h"
#include "uikit/animation_player.h"
#include "uikit/timer.h"
#include "uikit/weak_callback.h"

using namespace ui;

TEST(Tasks, ContinuationsRunAfterTheWorkAndSeeItsException) {
    std::atomic<int> order{0};
    int workAt = -1;
    int nextAt = -1;
    bool sawError = false;
    // Then runs its continuation even though the work threw; the continuation sees the exception
    // only by calling Get on the finished task.
    Task last = Task::Run([&] {
                    workAt = order++;
                    throw std::runtime_error("scan failed");
                }).Then([&](Task antecedent) {
        nextAt = order++;
        try {
            antecedent.Get();
        } catch (const std::runtime_error&) {
            sawError = true;
        }
    });
    last.Wait();
    EXPECT_TRUE(last.IsDone());
    EXPECT_EQ(workAt, 0);
    EXPECT_EQ(nextAt, 1);
    EXPECT_TRUE(sawError);
    EXPECT_NO_THROW(last.Get());  // the continuation swallowed it
}

TEST(Tasks, ACompletedTaskRunsItsContinuationAtOnce) {
    Task done = Task::Completed();
    EXPECT_TRUE(done.IsDone());
    std::atomic<bool> ran{false};
    done.Then([&](Task) { ran = true; }).Wait();
    EXPECT_TRUE(ran);
}

TEST(Tasks, CancellationIsSharedByCopiesAndSeenByTheWorker) {
    CancellationSource source;
    CancellationSource copy = source;
    std::atomic<bool> started{false};
    std::atomic<int> steps{0};
    // The worker holds a by-value copy, so its loop ending shows that cancelling the original
    // reaches the copy.
    Task t = Task::Run([&, copy] {
        started = true;
        while (!copy.IsCanceled()) {
            ++steps;
            QThread::yieldCurrentThread();
        }
    });
    while (!started) QThread::yieldCurrentThread();
    source.Cancel();
    t.Wait();
    EXPECT_TRUE(copy.IsCanceled());
}

TEST(Tasks, PostedStepsRunOnTheUiThread) {
    TestApp();
    std::atomic<bool> onUi{false};
    std::atomic<bool> ran{false};
    Task::Run([&] {
        EXPECT_FALSE(IsUiThread());
        PostTaskToUi([&] {
            onUi = IsUiThread();
            ran = true;
        });
    }).Wait();
    // The posted step runs only when the UI thread handles events, which qWaitFor does here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran.load(); }));
    EXPECT_TRUE(onUi);
}

TEST(Tasks, WeakCallbacksAreSkippedOnceTheirOwnerIsGone) {
    int calls = 0;
    std::function<bool(int)> cb;
    {
        SupportWeakCallback owner;
        cb = owner.ToWeakCallback([&](int v) {
            calls += v;
            return true;
        });
        EXPECT_TRUE(cb(2));
    }
    EXPECT_FALSE(cb(5));  // skipped: a handler's "false" default
    EXPECT_EQ(calls, 2);

    WeakCallbackFlag flag;
    // BindWeak ties the step to the flag alone, so once the flag is cancelled, calling the step
    // does nothing.
    auto step = SupportWeakCallback::BindWeak(flag.GetWeakFlag(), [&] { ++calls; });
    flag.Cancel();
    step();
    EXPECT_EQ(calls, 2);
}

TEST(Tasks, TimerRunsItsCountAndStopsWithItsFlag) {
    TestApp();
    WeakCallbackFlag flag;
    int ticks = 0;
    AddCancelableTimer(
        flag.GetWeakFlag(), [&] { ++ticks; }, 1, 3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks == 3; }));
    int endless = 0;
    AddCancelableTimer(
        flag.GetWeakFlag(),
        [&] {
            // A timer with no count repeats until its flag is cancelled, here from inside its own
            // callback; the 20 ms wait below shows no further tick.
            if (++endless == 2) flag.Cancel();
        },
        1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return endless == 2; }));
    QTest::qWait(20);
    EXPECT_EQ(endless, 2);
}

TEST(Tasks, AnimationPlayerReachesItsEnd) {
    TestApp();
    // The instant setting belongs to the GlobalManager singleton and carries over to later tests
    // in the process; this test turns it off for the timed run and back on afterwards.
    GlobalManager::Instance().SetAnimationsInstant(false);
    AnimationPlayer player;
    player.SetStartValue(0);
    player.SetEndValue(500);
    player.SetSpeedDownFactor(-0.012);
    player.SetSpeedDownRatio(0.5);
    // The formula gives about 288.7, and the player keeps 288.
    EXPECT_EQ(player.Duration(), 288);  // sqrt(2 * 500 / 0.012)
    qint64 last = -1;
    bool done = false;
    player.SetCallback([&](qint64 v) { last = v; });
    player.SetCompleteCallback([&] { done = true; });
    player.Start();
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }));
    EXPECT_EQ(last, 500);

    GlobalManager::Instance().SetAnimationsInstant(true);
    done = false;
    player.SetEndValue(-40);
    player.Start();  // instant: at its end before Start returns
    EXPECT_TRUE(done);
    EXPECT_EQ(last, -40);
    EXPECT_FALSE(player.IsPlaying());
}
