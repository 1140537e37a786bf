// The library against what a real drive does: a backup onto a drive that is
// pulled midway does not report success, and a bridge command the drive
// answers only after the caller's time-out fails with ETIMEDOUT.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "bridge_sim_scene.h"
#include "device/report/device_errors.h"
#include "device/report/device_result.h"
#include "device/service/disk_magican.h"
#include "device_test_support.h"

namespace sealcore {

namespace {

namespace fs = std::filesystem;

class PulledDrive : public bridgetest::SimScene {};

TEST_F(PulledDrive, ABackupAcrossAPullIsAFailedSynchronisation) {
    create("a");
    auto drive = open("a");
    TestFolder data;
    // The item after the one the pull cut short fails alike, not as a missing folder.
    Json::Value list(Json::arrayValue);
    for (const char* name : {"Photos", "Music"}) {
        const fs::path source = data.path() / name;
        fs::create_directories(source);
        for (int i = 0; i < 40; ++i) std::ofstream(source / ("p" + std::to_string(i))) << i;
        Json::Value item(Json::objectValue);
        item["source"] = source.string();
        item["target"] = drive->mountPoint().string();
        list.append(item);
    }

    DiskMagican magican;
    bool pulled = false;
    const Json::Value out =
        devicetest::ParseJson(magican.autoBackupFiles(StyledJson(list), [&](int, int, int, int) {
            if (!pulled) pulled = drive->detach();
        }));
    ASSERT_TRUE(pulled);
    EXPECT_EQ(out[0]["status"].asInt(), kBackupSyncFailed) << out.toStyledString();
    EXPECT_EQ(out[1]["status"].asInt(), kBackupSyncFailed) << out.toStyledString();
}

TEST_F(PulledDrive, ABridgeCommandPastItsTimeOutFailsWithETimedOut) {
    const int number = create("a");
    std::vector<std::chrono::milliseconds> slept;
    drivesim::setDefaultSleeper([&](std::chrono::milliseconds d) { slept.push_back(d); });
    drivesim::Fault f;
    f.kind = "bridge-info";
    f.delayMs = 30000;
    ASSERT_TRUE(open("a")->addFault(f));

    auto disk = OpenPhysicalDrive(number);
    ASSERT_TRUE(disk);
    uint8_t cdb[16] = {0xA1};
    cdb[13] = 8;
    cdb[15] = 0x02;
    uint8_t reply[512];
    EXPECT_FALSE(ScsiPassThroughIn(disk.get(), cdb, 16, reply, sizeof reply, 10, 1));
    EXPECT_EQ(disk->lastScsiResult().systemError, ETIMEDOUT);
    EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>{std::chrono::seconds(10)});
    drivesim::setDefaultSleeper({});
}

}  // namespace

}  // namespace sealcore
