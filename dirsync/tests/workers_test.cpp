#include "dirsync/src/workers.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

using dirsync::Workers;

TEST(Workers, ForEachRunsEveryIndexOnceOnAnyPoolSize) {
    for (unsigned threads : {1u, 2u, 8u}) {
        Workers pool(threads);
        for (size_t n : {0, 1, 15, 16, 17, 100, 1000}) {
            std::vector<std::atomic<int>> seen(n);
            pool.forEach(n, [&](size_t i) { ++seen[i]; });
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(seen[i].load(), 1) << "threads " << threads << " n " << n << " i " << i;
        }
    }
}

TEST(Workers, WaitUntilSeesEveryTaskOfABatch) {
    Workers pool(4);
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> done{0};
        std::vector<std::function<void()>> tasks(37, [&] { ++done; });
        pool.submit(std::move(tasks));
        pool.submit([&] { ++done; });
        pool.waitUntil([&] { return done.load() == 38; });
        EXPECT_EQ(done.load(), 38);
    }
}

TEST(Workers, QueuedTasksRunBeforeThePoolCloses) {
    std::atomic<int> done{0};
    {
        Workers pool(2);
        pool.submit(std::vector<std::function<void()>>(100, [&] { ++done; }));
    }
    EXPECT_EQ(done.load(), 100);
}

// Threads start with the work and end after the idle time; tasks queued after
// that start them again, and drain() returns only once everything queued ran.
TEST(Workers, ThreadsComeWithWorkAndEndWhenIdle) {
    using namespace std::chrono_literals;
    Workers pool(3, 50ms);
    EXPECT_EQ(pool.threadsRunning(), 0u);
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> done{0};
        pool.submit(std::vector<std::function<void()>>(20, [&] {
            std::this_thread::sleep_for(1ms);
            ++done;
        }));
        EXPECT_LE(pool.threadsRunning(), 3u);
        pool.drain();
        EXPECT_EQ(done.load(), 20) << "round " << round;
        for (int i = 0; i < 400 && pool.threadsRunning() > 0; ++i) std::this_thread::sleep_for(5ms);
        EXPECT_EQ(pool.threadsRunning(), 0u) << "round " << round;
    }
}

// A task that goes on after setting what a waiter waits for wakes it itself.
// Without that wake the two waits below block each other for good, so the
// scene runs in a child process that an alarm ends: a lost wake fails here
// instead of holding the test run.
TEST(Workers, NotifyWaitersEndsAWaitBeforeTheTaskEnds) {
    EXPECT_EXIT(
        {
            alarm(20);
            Workers pool(1);
            std::atomic<int> step{0};
            pool.submit([&] {
                step = 1;
                pool.notifyWaiters();
                pool.waitUntil([&] { return step.load() == 2; });
            });
            pool.waitUntil([&] { return step.load() == 1; });
            step = 2;
            pool.notifyWaiters();
            pool.drain();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The pool takes the cores the process may run on: a backup under `taskset -c
// 0,1` runs two threads, not one per core of the machine.
TEST(Workers, DefaultCountFollowsTheCoresAllowed) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    const int allowed = CPU_COUNT(&before);
    for (int want : {1, 2, 3}) {
        if (want > allowed) break;
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < want; ++cpu) {
            if (!CPU_ISSET(cpu, &before)) continue;
            CPU_SET(cpu, &fewer);
            ++taken;
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof fewer, &fewer), 0);
        const unsigned count = Workers::defaultCount();
        ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
        // Two at least: one thread's stat waits on the device while the other's runs.
        EXPECT_EQ(count, unsigned(std::max(want, 2))) << want;
    }
}
