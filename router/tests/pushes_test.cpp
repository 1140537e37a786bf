// What the plugin sends reaches the page as pushes, from whichever thread it
// comes; drive arrival and removal as the window reports them.
#include <thread>

#include "helpers/fake_plugin_router.h"

namespace routertest {
namespace {

using Pushes = FakePluginRouter;

// One progress report and two notifications, sent from a helper thread and from this thread, must
// all come out as pushes in the order they were sent.
TEST_F(Pushes, ProgressAndNotificationsFromAnyThread) {
    harness.start();
    PluginProcessData data;
    data.status = 2;
    data.code = 200121;
    data.type = 0;
    data.percent = 100;
    data.total = 100;
    data.event = "dataChanged";
    data.message = QString::fromUtf8("process finished [disk erase] ä");
    data.time = "01:05";
    data.extra = QVariantList{1, 2.5, QString("a")};
    // Joining before the next send fixes the order that the push checks below rely on.
    std::thread([&] { plugin->sendProgress(data); }).join();
    plugin->sendNotify("DiskInfoChange", R"({"ErrorCode":0,"name":"中"})");
    std::thread([&] { plugin->sendNotify("BackupExpection", "not json"); }).join();

    const auto pushes = harness.recorder.pushes();
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_EQ(pushes[0].event, "dataChanged");
    EXPECT_EQ(pushes[0].text,
              "{\"code\":200121,\"datas\":{\"extra\":[1,2.5,\"a\"],\"percent\":100,\"remain\":0,"
              "\"status\":2,\"time\":\"01:05\",\"total\":100},\"message\":\"process finished [disk "
              "erase] \\u00e4\",\"type\":0}\n");
    EXPECT_EQ(pushes[1].event, "notifyChanged");
    // A notification becomes a "notifyChanged" push whose "datas" is the plugin's JSON parsed,
    // with its name as "type" and a fixed message and time.
    EXPECT_EQ(pushes[1].text,
              "{\"code\":0,\"datas\":{\"ErrorCode\":0,\"name\":\"\\u4e2d\"},\"message\":\"Plugin "
              "Notify Message\",\"time\":\"2024.03.05 06:07:08.009\",\"timeUsed\":0,\"type\":"
              "\"DiskInfoChange\"}\n");
    // Text that is not JSON still makes a push, with "datas" null.
    EXPECT_EQ(pushes[2].text,
              "{\"code\":0,\"datas\":null,\"message\":\"Plugin Notify Message\",\"time\":"
              "\"2024.03.05 06:07:08.009\",\"timeUsed\":0,\"type\":\"BackupExpection\"}\n");

    // A router that is gone hears nothing more.
    harness.stop();
    // After stop, a send neither reaches the recorder nor fails.
    plugin->sendNotify("DiskInfoChange", "{}");
    EXPECT_EQ(harness.recorder.pushes().size(), 3u);
}

// Answers the two plugin calls a device change makes, so each test can count them.
class DriveChange : public FakePluginRouter {
  protected:
    // The plugin's view: the drives listed now and the selection.
    void scene(const std::string& listed, int target, const std::string& sn) {
        answer("getLocalDiskInfo", listed);
        answer("getTargetPhysicalDisk", "{\"targetIndex\":" + std::to_string(target) + "}");
        answer("getTargetPhysicalSN", "{\"targetSN\":\"" + sn + "\"}");
    }
    // Fails the test when there is no push or the last one is not "notifyChanged"; returning an
    // empty string then makes the caller's comparison fail instead of reading past the end.
    std::string lastPush() {
        const auto pushes = harness.recorder.pushes();
        EXPECT_FALSE(pushes.empty());
        if (pushes.empty()) return {};
        EXPECT_EQ(pushes.back().event, "notifyChanged");
        return pushes.back().text;
    }
    // Builds the expected "DeviceChange" push around the given datas, with the fixed message and
    // time.
    static std::string pushOf(const std::string& datas) {
        return "{\"code\":0,\"datas\":" + datas +
               ",\"message\":\"Device Notify Message\",\"time\":\"2024.03.05 06:07:08.009\","
               "\"timeUsed\":0,\"type\":\"DeviceChange\"}\n";
    }
    void SetUp() override {
        FakePluginRouter::SetUp();
        answer("resetAutoBackupFile", R"({"ErrorCode":0})");
        answer("SetTargetPhysicalDisk", R"({"ErrorCode":0})");
    }
};

TEST_F(DriveChange, Arrival) {
    harness.start();
    // 1 reports an arrival: status 1 and remove 0; the auto backup is reset and no selection is
    // changed.
    harness.router().onWindowDeviceChange(1);
    EXPECT_EQ(lastPush(), pushOf(R"({"remove":0,"status":1})"));
    EXPECT_EQ(callsOf("resetAutoBackupFile").size(), 1u);
    EXPECT_TRUE(callsOf("SetTargetPhysicalDisk").empty());
}

TEST_F(DriveChange, RemovalOfAnotherDriveKeepsTheSelection) {
    scene(R"([{"SerialNo":"S1","PhysicalNumber":2}])", 2, "S1");
    harness.start();
    // The selected S1 is still listed, so nothing is removed from the selection: remove 0 and
    // removeIndex -1.
    harness.router().onWindowDeviceChange(0);
    EXPECT_EQ(lastPush(), pushOf(R"({"remove":0,"removeIndex":-1,"sn":"S1","status":0})"));
    EXPECT_EQ(callsOf("resetAutoBackupFile").size(), 1u);
    EXPECT_TRUE(callsOf("SetTargetPhysicalDisk").empty());
}

TEST_F(DriveChange, RemovalOfTheSelectedDriveDeselectsIt) {
    // The page read the list while the drive was there. The selection's own
    // number differs, so the pushed index can only come from that list.
    scene(R"([{"SerialNo":"S1","PhysicalNumber":2},{"SerialNo":"S2","PhysicalNumber":4}])", 7,
          "S2");
    harness.start();
    // This query makes the router keep the list in which S2 has PhysicalNumber 4; the pushed
    // removeIndex 4 can only come from it, since the selection says 7.
    harness.ask(R"({"method":"getLocalDiskInfo"})");
    // Then it went, and the plugin's selection still names it.
    scene(R"([{"SerialNo":"S1","PhysicalNumber":2}])", 7, "S2");
    harness.router().onWindowDeviceChange(0);
    EXPECT_EQ(lastPush(), pushOf(R"({"remove":1,"removeIndex":4,"sn":"S2","status":0})"));
    const auto deselect = callsOf("SetTargetPhysicalDisk");
    ASSERT_EQ(deselect.size(), 1u);  // the plugin's query, as its row says
    EXPECT_TRUE(deselect[0].query);
    EXPECT_EQ(deselect[0].params, QVariantList{-1});
}

TEST_F(DriveChange, RemovalWithNoDriveSelected) {
    // With no list and target -1, the removal still pushes remove 1 and deselects with -1.
    scene("null", -1, "");
    harness.start();
    harness.router().onWindowDeviceChange(0);
    EXPECT_EQ(lastPush(), pushOf(R"({"remove":1,"removeIndex":-1,"sn":"","status":0})"));
    ASSERT_EQ(callsOf("SetTargetPhysicalDisk").size(), 1u);
    EXPECT_EQ(callsOf("SetTargetPhysicalDisk")[0].params, QVariantList{-1});
}

TEST_F(DriveChange, ADriveNeverListedLeavesTheSelectionsNumber) {
    // S9 was never in a list the router read, so removeIndex falls back to the selection's number,
    // 6.
    scene("[]", 6, "S9");
    harness.start();
    harness.router().onWindowDeviceChange(0);
    EXPECT_EQ(lastPush(), pushOf(R"({"remove":1,"removeIndex":6,"sn":"S9","status":0})"));
}

}  // namespace
}  // namespace routertest
