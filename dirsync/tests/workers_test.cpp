#include "workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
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
