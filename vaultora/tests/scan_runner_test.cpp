// Background scans: one at a time, requests collapsed, progress before the end.
#include "devices/scan_runner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "test_scan.h"

using namespace vaultora;
using vaultora_test::TestScan;

namespace {

// Builds one QCoreApplication on the first call and hands back the same one on every later call,
// so each test can call App() first without making a second one. argc and argv are static because
// QCoreApplication keeps references to them for as long as it lives.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "vaultora_unit_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Collects each result the runner delivers, in the order it arrives. A std::nullopt entry stands
// for a scan that ended without a result. Fn captures this, so the Sink must outlive the runner it
// is given to.
struct Sink {
    std::vector<std::optional<ScanResult>> results;
    ScanRunner::Sink Fn() {
        return [this](std::optional<ScanResult> r) { results.push_back(std::move(r)); };
    }
};

// Waiting on the task alone is not enough: the runner's result reaches the sink only once this
// thread runs its events.
void Settle(ui::Task task) {
    task.Wait();
    QCoreApplication::processEvents();
}

// A sleeper that returns at once, so the progress ticker adds no real pauses to tests that don't
// look at it.
platform::Sleeper NoSleep() {
    return [](std::chrono::milliseconds) {};
}

}  // namespace

TEST(ScanRunner, RequestsDuringAScanCollapseIntoOneMore) {
    App();
    auto scan = std::make_shared<TestScan>();
    scan->Hold();
    scan->SetDrives({vaultora_test::Drive(1, sealcore::kFirstEditionProductId)});
    Sink sink;
    ScanRunner runner(scan, NoSleep(), sink.Fn());
    ui::Task first = runner.Start({});
    EXPECT_TRUE(runner.IsRunning());
    // Only once the first scan is inside and held do the next requests fall during a scan rather
    // than before it.
    scan->WaitEntered(1);
    EXPECT_TRUE(runner.Start({}).IsDone()) << "a request during a scan returns at once";
    EXPECT_TRUE(runner.Start({}).IsDone());

    // Lets exactly one held scan finish. The follow-up scan blocks again until its own Allow
    // further down.
    scan->Allow(1);
    Settle(first);
    ASSERT_EQ(sink.results.size(), 1u);
    ASSERT_TRUE(sink.results[0]);
    EXPECT_EQ(sink.results[0]->drives.size(), 1u);
    scan->WaitEntered(2);
    EXPECT_TRUE(runner.IsRunning()) << "exactly one further scan";
    scan->Allow(1);
    while (runner.IsRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(sink.results.size(), 2u);
    EXPECT_EQ(scan->Entered(), 2);
}

TEST(ScanRunner, ProgressTicksFromZeroToAHundredBeforeTheScanEnds) {
    App();
    auto scan = std::make_shared<TestScan>();
    scan->Hold();
    Sink sink;
    std::mutex mutex;
    std::vector<int> ticks;
    std::vector<std::chrono::milliseconds> pauses;
    std::condition_variable tickerMayGo;
    bool go = false;
    // Records each pause the ticker asks for, then blocks it until go is set. This keeps the whole
    // run waiting on the ticker after the scan itself has finished.
    platform::Sleeper sleep = [&](std::chrono::milliseconds ms) {
        std::unique_lock<std::mutex> lock(mutex);
        pauses.push_back(ms);
        tickerMayGo.wait(lock, [&] { return go; });
    };
    ScanRunner runner(scan, sleep, sink.Fn());
    ui::Task task = runner.Start([&](int p) {
        std::lock_guard<std::mutex> lock(mutex);
        ticks.push_back(p);
    });
    scan->WaitEntered(1);
    // The scan ends here, but the ticker is still stuck in its first pause, so the task cannot be
    // done yet.
    scan->Release();
    // The scan is done but the ticker holds it: nothing reaches the UI yet.
    EXPECT_FALSE(task.IsDone());
    {
        std::lock_guard<std::mutex> lock(mutex);
        // go is set under the lock, and notify_all wakes the blocked pause. Every later pause then
        // sees go true and returns at once.
        go = true;
        tickerMayGo.notify_all();
    }
    Settle(task);
    ASSERT_EQ(sink.results.size(), 1u);
    std::lock_guard<std::mutex> lock(mutex);
    // The scan's 0 and the ticker's first 0 come from different threads in no fixed order, so only
    // the sorted list can be compared.
    std::sort(ticks.begin(), ticks.end());
    EXPECT_EQ(ticks, (std::vector<int>{0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}))
        << "one 0 from the scan, eleven steps from the ticker";
    // Eleven ticker steps, 0 to 100 in tens, each asked for one 100 ms pause.
    EXPECT_EQ(pauses.size(), 11u);
    for (auto ms : pauses) EXPECT_EQ(ms.count(), 100);
}

TEST(ScanRunner, AFailedScanEndsWithoutAResult) {
    App();
    auto scan = std::make_shared<TestScan>();
    Sink sink;
    ScanRunner runner(scan, NoSleep(), sink.Fn());
    // Only the next scan fails. The sink still receives one entry for it, as std::nullopt.
    scan->FailNext();
    ui::Task task = runner.Start({});
    scan->Release();
    Settle(task);
    ASSERT_EQ(sink.results.size(), 1u);
    EXPECT_FALSE(sink.results[0]) << "nothing to merge: the list stays as it was";
    EXPECT_FALSE(runner.IsRunning());
}

TEST(ScanRunner, ADestroyedRunnerGetsNoResult) {
    App();
    auto scan = std::make_shared<TestScan>();
    Sink sink;
    ui::Task task;
    {
        scan->Hold();
        ScanRunner runner(scan, NoSleep(), sink.Fn());
        task = runner.Start([](int) {});
        scan->WaitEntered(1);
        scan->Release();
    }  // waits for the scan
    EXPECT_TRUE(task.IsDone());
    QCoreApplication::processEvents();
    EXPECT_TRUE(sink.results.empty());
}
