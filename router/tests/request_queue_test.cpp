// The bounded queue between the page and the workers: order, the bound, the
// serve function of a waiting GUI thread, and shutting down.
#include "request_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
