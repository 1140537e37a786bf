// The automatic backup's scheduler, ticked by hand: which seconds count, the
// start at the 20th, the re-arm, and that it never runs beside another pass.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <thread>

#include "base/plugin_settings.h"
#include "plugin_fixture.h"

namespace plugintest {
namespace {

namespace fs = std::filesystem;

class BackupScheduler : public PluginTest {
  protected:
    BackupScheduler() {
        fs::create_directories(folder_.path() / "Photos");
        fs::create_directories(folder_.path() / "drive");
        device.set("autoBackupFiles", "[]");
    }

    // The plugin in automatic mode with drive 3 listed, unlocked and selected.
    void makeAutomatic() {
        make();
        selectDrive();
        ASSERT_EQ(query("setBackupMode", {QString("1")}), "{\"ErrorCode\":0}");
    }

    // n ticks of the timer; true when one of them started the automatic pass,
    // which has ended when this returns.
    bool tick(int n) {
        const int before = passes();
        for (int i = 0; i < n; ++i) plugin->handleTimeout();
        plugin->wait();
        return passes() > before;
    }
    // Ticks until the automatic pass starts: how many it took (0: none in 60).
    int ticksToStart() {
        const int before = passes();
        for (int i = 1; i <= 60; ++i) {
            plugin->handleTimeout();
            plugin->wait();
            if (passes() > before) return i;
        }
        return 0;
    }
    int passes() { return notificationCount("AutoBackupFiles"); }

    QString folder(const char* name) const {
        return QString::fromStdString((folder_.path() / name).string());
    }

  private:
    TestFolder folder_;
};

TEST_F(BackupScheduler, TheTwentiethCountedSecondStartsThePass) {
    makeAutomatic();
    EXPECT_FALSE(tick(19));
    EXPECT_TRUE(tick(1));
    // A drive without remembered pairs: the pass runs with none and ends finished.
    EXPECT_TRUE(device.called("autoBackupFiles([])"));
    const auto flag = notifications();
    const auto sent = std::find_if(flag.begin(), flag.end(),
                                   [](const auto& n) { return n.first == "AutoBackupFiles"; });
    ASSERT_NE(sent, flag.end());
    EXPECT_EQ(sent->second, "{\n   \"flag\" : 1\n}\n");
    EXPECT_EQ(records().back().status, 2);
    EXPECT_EQ(records().back().type, 4);
    const QJsonObject state = jsonObject(query("getBackupInfo", {QString("SN3")}));
    EXPECT_EQ(state["backupStatus"], 2);
    // The tick announced the pass before it began.
    const auto posted = this->posted("UpdateBackupInfo");
    ASSERT_FALSE(posted.empty());
    const QJsonObject first = jsonObject(posted.front());
    EXPECT_EQ(first["backupStatus"], 1);
    EXPECT_EQ(first["code"], 0);
}

TEST_F(BackupScheduler, SecondsCountOnlyWithAnUnlockedSelectedDriveInAutomaticMode) {
    Gate scan;
    std::thread scanner;
    const struct {
        const char* what;
        std::function<void()> scene;
        std::function<void()> after;
    } cases[] = {
        {"manual mode", [&] { query("setBackupMode", {QString("0")}); }, [] {}},
        {"manual mode after twenty drive changes",
         [&] {
             query("setBackupMode", {QString("0")});
             for (int i = 0; i < 20; ++i) query("resetAutoBackupFile");
         },
         [] {}},
        {"no mode in the file", [&] { writeConfigString(configFile().string(), "backupMode", ""); },
         [] {}},
        {"a locked drive",
         [&] {
             device.set("getLocalDiskInfo",
                        "[{\"PhysicalNumber\":3,\"SerialNo\":\"SN3\",\"IsLock\":1}]");
             query("getLocalDiskInfo");
         },
         [] {}},
        {"no drive selected", [&] { query("SetTargetPhysicalDisk", {-1}); }, [] {}},
        {"the selected drive not in the list",
         [&] {
             device.set("getLocalDiskInfo", "[{\"PhysicalNumber\":4,\"IsLock\":0}]");
             query("getLocalDiskInfo");
         },
         [] {}},
        {"a scan running",
         [&] {
             device.holdScan = &scan;
             scanner = std::thread([&] { command("diskScan", {0}); });
             scan.waitEntered();
         },
         [&] {
             scan.open();
             scanner.join();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plugin.reset();
        device.set("getLocalDiskInfo",
                   "[{\"PhysicalNumber\":3,\"SerialNo\":\"SN3\",\"IsLock\":0}]");
        makeAutomatic();
        clearRecords();
        c.scene();
        EXPECT_FALSE(tick(30));
        c.after();
    }
}

TEST_F(BackupScheduler, AfterAPassNothingStartsUntilTheReArm) {
    makeAutomatic();
    ASSERT_EQ(ticksToStart(), 20);
    // Spent: neither counting nor starting.
    EXPECT_FALSE(tick(40));
    // The re-arm counts one second; the pass had zeroed the count.
    EXPECT_EQ(query("resetAutoBackupFile"), "{\"ErrorCode\":1}");
    EXPECT_EQ(ticksToStart(), 19);
}

TEST_F(BackupScheduler, ARefusedPassStartsAgainRightAfterTheReArm) {
    makeAutomatic();
    remember(folder("Photos"), folder("gone"), "SN3");
    ASSERT_EQ(ticksToStart(), 20);
    EXPECT_EQ(notificationCount("BackupExpection"), 1);
    EXPECT_EQ(device.count("autoBackupFiles"), 0);
    EXPECT_FALSE(tick(5));
    // The count stayed at 20 and more: the first tick after the re-arm starts.
    query("resetAutoBackupFile");
    EXPECT_EQ(ticksToStart(), 1);
    EXPECT_EQ(notificationCount("BackupExpection"), 2);
}

TEST_F(BackupScheduler, SettingTheModeCountsFromZero) {
    makeAutomatic();
    EXPECT_FALSE(tick(15));
    query("setBackupMode", {QString("1")});
    EXPECT_EQ(ticksToStart(), 20);
}

TEST_F(BackupScheduler, AManualPassHoldsTheAutomaticOneOff) {
    makeAutomatic();
    EXPECT_FALSE(tick(10));
    EXPECT_EQ(command("autoBackupFiles", {QString("[]")}), 0);
    // The manual pass zeroed the count and ended the automatic backup until the re-arm.
    EXPECT_FALSE(tick(30));
    query("resetAutoBackupFile");
    EXPECT_EQ(ticksToStart(), 19);
}

TEST_F(BackupScheduler, TheAutomaticPassWaitsForAManualPassInProgress) {
    makeAutomatic();
    // A refused automatic pass leaves the count at 20 and the start due at the re-arm.
    remember(folder("Photos"), folder("gone"), "SN3");
    ASSERT_EQ(ticksToStart(), 20);
    query("resetAutoBackupFile");

    // A manual pass (refused too, so it never zeroes the count) held at its start.
    Gate held;
    setRecordHook([&](const PluginProcessData& r) {
        if (r.status == 0 && QThread::currentThread() != plugin.get()) held.waitOpen();
    });
    std::thread manual([&] {
        command("autoBackupFiles", {QString("[{\"source\":\"%1\",\"target\":\"%2\"}]")
                                        .arg(folder("gone"), folder("drive"))});
    });
    held.waitEntered();
    EXPECT_FALSE(tick(3));
    held.open();
    manual.join();
    setRecordHook({});
    EXPECT_EQ(ticksToStart(), 1);
}

}  // namespace
}  // namespace plugintest
