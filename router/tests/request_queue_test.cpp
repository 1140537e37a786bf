// The bounded queue between the page and the workers: order, the bound, the
// serve function of a waiting GUI thread, and shutting down.
#include "dispatch/request_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

QueueEntry entry(int64_t id) {
    return QueueEntry{0, id, QString::number(id), {}};
}

TEST(RequestQueue, FirstInFirstOutUpToItsBound) {
    RequestQueue queue(3);
    for (int64_t id : {1, 2, 3}) ASSERT_TRUE(queue.push(entry(id)));
    EXPECT_EQ(queue.size(), 3u);

    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        queue.push(entry(4));
        pushed = true;
    });
    // The fourth waits for room; taking one entry lets it in behind the others.
    EXPECT_FALSE(pushed.load());
    EXPECT_EQ(queue.pop()->id, 1);
    producer.join();
    EXPECT_TRUE(pushed.load());
    for (int64_t id : {2, 3, 4}) EXPECT_EQ(queue.pop()->id, id);
    EXPECT_EQ(queue.size(), 0u);
}

TEST(RequestQueue, AWaitingProducerServesWhenWoken) {
    RequestQueue queue(1);
    ASSERT_TRUE(queue.push(entry(1)));
    std::atomic<int> served{0};
    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        // The serve function makes room itself, as a picker shown by the
        // waiting GUI thread lets a worker go on.
        queue.push(entry(2), [&] {
            if (++served == 2) queue.pop();
        });
        pushed = true;
    });
    while (served.load() < 1) std::this_thread::yield();
    queue.wakeProducers();
    producer.join();
    EXPECT_TRUE(pushed.load());
    EXPECT_EQ(served.load(), 2);
    EXPECT_EQ(queue.pop()->id, 2);
}

// Many producers on a full queue, two consumers: producers are woken one at
// a time and pass the wake-up on, and so are consumers; none may be left
// asleep beside free room or a waiting entry (the test would hang), every
// entry comes out once, and each producer's in the order it pushed them.
TEST(RequestQueue, ManyProducersAllGetThrough) {
    constexpr int kProducers = 8, kEach = 300;
    RequestQueue queue(3);
    std::vector<std::atomic<int>> seen(kProducers * kEach);
    std::atomic<int> reordered{0};
    std::vector<std::thread> consumers;
    for (int c = 0; c < 2; ++c) {
        consumers.emplace_back([&] {
            std::vector<int64_t> last(kProducers, -1);
            while (std::optional<QueueEntry> e = queue.pop()) {
                ++seen.at(size_t(e->id));
                int64_t& before = last.at(size_t(e->id / kEach));
                if (e->id <= before) ++reordered;
                before = e->id;
            }
        });
    }
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&queue, &done, p] {
            for (int i = 0; i < kEach; ++i) queue.push(entry(int64_t(p) * kEach + i));
            ++done;
        });
    }
    // A producer left asleep fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((done.load() < kProducers || queue.size() > 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(done.load(), kProducers);
    queue.disable();
    for (std::thread& t : producers) t.join();
    for (std::thread& t : consumers) t.join();
    for (size_t id = 0; id < seen.size(); ++id) ASSERT_EQ(seen[id].load(), 1) << id;
    EXPECT_EQ(reordered.load(), 0);
}

// Taking what waits never blocks, and the room it leaves lets a waiting
// producer in.
TEST(RequestQueue, TakingWhatWaitsDoesNotWait) {
    RequestQueue queue(1);
    EXPECT_FALSE(queue.tryPop().has_value());
    ASSERT_TRUE(queue.push(entry(1)));
    std::thread producer([&] { queue.push(entry(2)); });
    EXPECT_EQ(queue.tryPop()->id, 1);
    producer.join();
    EXPECT_EQ(queue.tryPop()->id, 2);
    EXPECT_FALSE(queue.tryPop().has_value());
    ASSERT_TRUE(queue.push(entry(3)));
    queue.disable();
    EXPECT_FALSE(queue.tryPop().has_value());
}

TEST(RequestQueue, DisablingReleasesEverybody) {
    RequestQueue queue(1);
    ASSERT_TRUE(queue.push(entry(1)));
    std::atomic<bool> refused{false};
    std::thread producer([&] { refused = !queue.push(entry(2)); });
    queue.disable();
    producer.join();
    EXPECT_TRUE(refused.load());
    // Waiting entries are dropped; a consumer ends.
    EXPECT_FALSE(queue.pop().has_value());
    EXPECT_FALSE(queue.push(entry(3)));
}

}  // namespace
