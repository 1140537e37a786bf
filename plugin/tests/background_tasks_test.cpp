// The refresh task, the system-information loads, the lock check of the
// cached drive list, and the end of the tasks with the plugin object.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "answers/device_answers.h"
#include "plugin_fixture.h"

namespace plugintest {
namespace {

using BackgroundTasks = PluginTest;

// Until the refresh loop has made n more pauses.
bool waitForPauses(FakeClock& clock, size_t n) {
    // The target counts from the pauses already recorded, so pauses made before the call do not
    // end the wait.
    const size_t target = clock.pauses().size() + n;
    return QTest::qWaitFor([&] { return clock.pauses().size() >= target; });
}

TEST_F(BackgroundTasks, RefreshStartsWithTheFirstDriveList) {
    device.set("getRefreshDiskInfo",
               "{\"ErrorCode\":0,\"data\":{\"Name\":\"Reise \xE2\x9C\x93\"}}");
    make();
    query("SetTargetPhysicalDisk", {3});
    ASSERT_TRUE(waitForPauses(*clock, 5));
    // Selecting drive 3 alone starts no refresh: five pauses pass without a getRefreshDiskInfo
    // call.
    EXPECT_EQ(device.count("getRefreshDiskInfo"), 0);

    // The first drive-list query starts the refresh loop, and the refresh's answer is forwarded
    // unchanged as the DiskInfoChange notification.
    query("getLocalDiskInfo");
    ASSERT_TRUE(QTest::qWaitFor([&] { return notificationCount("DiskInfoChange") > 0; }));
    const auto first = notifications().front();
    EXPECT_EQ(first.first, "DiskInfoChange");
    EXPECT_EQ(first.second,
              QString::fromUtf8("{\"ErrorCode\":0,\"data\":{\"Name\":\"Reise \xE2\x9C\x93\"}}"));
    EXPECT_TRUE(device.called("getRefreshDiskInfo(3)"));
    const auto pauses = clock->pauses();
    // A 3000 ms pause is expected among the refresh loop's pauses.
    EXPECT_NE(std::find(pauses.begin(), pauses.end(), 3000), pauses.end());
}

TEST_F(BackgroundTasks, SelectingNoDriveEndsTheRefresh) {
    make();
    selectDrive();
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.count("getRefreshDiskInfo") > 0; }));
    query("SetTargetPhysicalDisk", {-1});
    // Counted after the deselect; at most one more call is allowed, for a refresh that had already
    // begun.
    const int refreshes = device.count("getRefreshDiskInfo");
    ASSERT_TRUE(waitForPauses(*clock, 5));
    EXPECT_LE(device.count("getRefreshDiskInfo"), refreshes + 1);  // one may have been under way
}

TEST_F(BackgroundTasks, AnEraseHoldsTheRefreshOffAndAScanSlowsItDown) {
    make();
    selectDrive();
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.count("getRefreshDiskInfo") > 0; }));

    Gate erase;
    device.holdErase = &erase;
    std::thread eraser([&] { command("eraseDisk", {0, 3}); });
    // The fake device holds the erase until the gate opens, so the refresh can be watched while
    // the erase is under way.
    erase.waitEntered();
    const int refreshes = device.count("getRefreshDiskInfo");
    ASSERT_TRUE(waitForPauses(*clock, 5));
    // Five pauses with no refresh call: the erase keeps the refresh away from the drive.
    EXPECT_EQ(device.count("getRefreshDiskInfo"), refreshes);
    erase.open();
    eraser.join();
    // Once the erase has ended, the refresh calls the device again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.count("getRefreshDiskInfo") > refreshes; }));

    Gate scan;
    device.holdScan = &scan;
    std::thread scanner([&] { command("diskScan", {0}); });
    scan.waitEntered();
    // While a scan is held, the loop pauses for 5000 ms rather than the 3000 ms seen otherwise.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto p = clock->pauses();
        return std::find(p.begin(), p.end(), 5000) != p.end();
    }));
    scan.open();
    scanner.join();
}

TEST_F(BackgroundTasks, AnEmptyRefreshSendsNothing) {
    device.set("getRefreshDiskInfo", "");
    make();
    selectDrive();
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.count("getRefreshDiskInfo") >= 3; }));
    // Delivers queued events before counting, so any notification that was sent would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(notificationCount("DiskInfoChange"), 0);
}

TEST_F(BackgroundTasks, SystemInformationWaitsForAReloadUnderWay) {
    device.set("getSystemInfo", "first");
    make();
    ASSERT_TRUE(QTest::qWaitFor([&] { return query("getSystemInfo") == "first"; }));

    Gate reload;
    device.holdSystemInfo = &reload;
    device.set("getSystemInfo", "second");
    // Selecting a drive starts a system-information reload, which the gate holds while "second" is
    // the device's answer.
    query("SetTargetPhysicalDisk", {3});
    reload.waitEntered();
    std::string answer;
    std::thread asker([&] {
        int c = 0;
        std::string m;
        // Asked from another thread while the reload is held; the answer must be the reloaded
        // "second", not the earlier "first".
        answer = plugin->queryCommand("getSystemInfo", {}, c, m);
    });
    reload.open();
    asker.join();
    EXPECT_EQ(answer, "second");
}

TEST_F(BackgroundTasks, TheLanguageOfTheConfigurationFile) {
    // The language value of the [config] section is passed to getSystemInfo as its argument.
    std::ofstream(configFile()) << "[config]\nlanguage=1033\n";
    make();
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.count("getSystemInfo") == 1; }));
    EXPECT_TRUE(device.called("getSystemInfo(1033)"));
}

TEST(DriveLock, TheCachedListDecides) {
    const std::string list =
        "[{\"PhysicalNumber\":1,\"IsLock\":1},{\"PhysicalNumber\":2,\"IsLock\":0},"
        "{\"PhysicalNumber\":3,\"IsLock\":false},{\"PhysicalNumber\":4,\"IsLock\":true},"
        "{\"PhysicalNumber\":5,\"IsLock\":\"0\"}]";
    const struct {
        const char* what;
        std::string list;
        int target;
        bool locked;
    } cases[] = {
        {"no drive selected", list, -1, true},
        {"no list yet", "", 2, true},
        {"a list that does not parse", "[{", 2, true},
        {"no drive answered", "null", 2, true},
        {"the drive is not in the list", list, 9, true},
        {"locked", list, 1, true},
        {"unlocked", list, 2, false},
        {"unlocked as false", list, 3, false},
        {"locked as true", list, 4, true},
        {"a lock state that cannot be read", list, 5, true},
        {"a list that is no array", "{\"PhysicalNumber\":2,\"IsLock\":0}", 2, true},
    };
    // Only an explicit unlock, 0 or false, counts as unlocked; no selection, no list, bad JSON, a
    // missing drive, the text "0" and a non-array list all count as locked.
    for (const auto& c : cases)
        EXPECT_EQ(driveListShowsLocked(c.list, c.target), c.locked) << c.what;
}

TEST_F(BackgroundTasks, TheTasksEndWithThePluginObject) {
    Gate systemInfo;
    device.holdSystemInfo = &systemInfo;
    make();
    selectDrive();
    systemInfo.waitEntered();
    CapturedLog log;
    // The load under way is let go only once the teardown has begun.
    std::thread release([&] {
        while (!clock->woken) std::this_thread::yield();
        systemInfo.open();
    });
    // Destroying the plugin must end the background tasks, including the load that is still held.
    plugin.reset();
    release.join();
    EXPECT_TRUE(log.contains("Timer Task Is Exist"));
}

}  // namespace
}  // namespace plugintest
