// The end of the process after its event loop: a teardown that hangs (a
// worker inside a read the stop cannot reach) is cut at the bound with the
// loop's exit code; one that finishes in time is left alone.
#include "app/src/teardown_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace app {
namespace {

using namespace std::chrono_literals;

TEST(TeardownWatch, AHungTeardownEndsAtTheBoundWithTheLoopsCode) {
    EXPECT_EXIT(
        {
            const TeardownWatch watch(50ms, [] { endProcessNow(7); });
            // The join that never returns.
            std::this_thread::sleep_for(60s);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(TeardownWatch, ATeardownInTimeIsLeftAlone) {
    std::atomic<bool> expired{false};
    {
        const TeardownWatch watch(60s, [&] { expired = true; });
    }
    EXPECT_FALSE(expired);
}

}  // namespace
}  // namespace app
