// Two of the product's drives on the real kernel, each on a USB controller of
// its own: the device library lists them apart, and what it does to the
// selected one leaves the other untouched, also once the selection has
// outlived its drive's pull and the other has come in again.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <set>
#include <string>

#include "device/report/device_errors.h"
#include "device/transport/device_sleep.h"
#include "real_kernel.h"

namespace {

using devicetest::ParseJson;

// What a drive was told to do that changes it, by the command log's kinds.
std::vector<std::string> ChangesIn(const std::vector<std::string>& log) {
    static const std::set<std::string> kChanging = {
        "write", "erase", "firmware", "password", "unprotect", "cd-write", "ata-erase", "download"};
    std::vector<std::string> out;
    for (const std::string& line : log) {
        if (kChanging.count(line.substr(0, line.find(' ')))) out.push_back(line);
    }
    return out;
}

class TwoDrives : public RealKernel {
  protected:
    // Both drives, with a volume each, plugged in; their volumes mounted.
    void PlugBoth() {
        auto one = spec("KRE2024000101");
        one.capacityBytes = 64ull << 20;
        one.deviceName = "One";
        first().make(one);
        first().layExfatVolume("One");
        auto two = spec("KRE2024000102");
        two.capacityBytes = 64ull << 20;
        two.deviceName = "Two";
        second().make(two);
        second().layExfatVolume("Two");
        units_[0] = first().plug();
        units_[1] = second().plug();
        for (int i = 0; i < 2; ++i) {
            volumes_[i] = mountAsDesktop("/dev/" + units_[i].disk + "1", i ? "Two" : "One");
        }
        std::ofstream(volumes_[1] + "/keep.txt") << "the second drive's";
        // On the disk now: the kernel's write-back of it is no one's work on
        // the drive.
        vmtest::run({"sync"});
    }

    vmtest::Plugged units_[2];
    std::string volumes_[2];
};

TEST_F(TwoDrives, AreListedApartAndWhatIsDoneToOneLeavesTheOtherUntouched) {
    PlugBoth();
    ASSERT_NE(units_[0].driveNumber, units_[1].driveNumber);
    sealcore::DiskMagican m;
    const Json::Value list = ParseJson(m.getLocalDiskInfo());
    ASSERT_EQ(list.size(), 2u) << list;
    const char* serials[] = {"KRE2024000101", "KRE2024000102"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(serials[i]);
        const Json::Value* entry = nullptr;
        for (const auto& d : list) {
            if (d["PhysicalNumber"].asInt() == units_[i].driveNumber) entry = &d;
        }
        ASSERT_NE(entry, nullptr) << list;
        EXPECT_EQ((*entry)["SerialNo"].asString(), serials[i]);
        EXPECT_EQ((*entry)["Userinfo"].asString(), i ? "Two" : "One");
        ASSERT_EQ((*entry)["data"].size(), 1u) << *entry;
        EXPECT_EQ((*entry)["data"][0]["letter"].asString(), volumes_[i] + "/");
    }

    ASSERT_EQ(m.setTargetPhysicalDisk(units_[0].driveNumber), sealcore::ErrorCodeResult(0));
    second().engine()->clearCommandLog();
    // The erase's pauses pass at once: what it sends is the same.
    const platform::Sleeper before = sealcore::SetDeviceSleeper([](std::chrono::milliseconds) {});
    EXPECT_EQ(ParseJson(m.eraseDisk(0, nullptr))["ErrorCode"].asInt(), 0);
    sealcore::SetDeviceSleeper(before);
    vmtest::run({"udevadm", "settle"});
    EXPECT_EQ(udevProperty(units_[0].disk + "1", "ID_FS_LABEL"), "One");
    EXPECT_EQ(first().engine()->info().deviceName, "One");

    EXPECT_EQ(ChangesIn(second().engine()->commandLog()), std::vector<std::string>{});
    EXPECT_EQ(udevProperty(units_[1].disk + "1", "ID_FS_LABEL"), "Two");
    std::ifstream kept(volumes_[1] + "/keep.txt");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "the second drive's");

    // The erased drive, still selected, is pulled, and the other comes in
    // again before the list is read: neither a rename nor an erase of the
    // selection reaches it. (The kernel keeps the pulled disk's name while
    // the selection's handle holds it, so the newcomer comes as another disk.)
    unmountAll();
    first().pullCable();
    second().pullCable();
    const auto newcomer = second().plugCable();
    second().engine()->clearCommandLog();
    const platform::Sleeper fast = sealcore::SetDeviceSleeper([](std::chrono::milliseconds) {});
    const Json::Value renamed = ParseJson(m.modifyDevName("Stale"));
    EXPECT_NE(renamed["ErrorCode"].asInt(), 0) << renamed;
    const Json::Value erased = ParseJson(m.eraseDisk(0, nullptr));
    EXPECT_NE(erased["ErrorCode"].asInt(), 0) << erased;
    sealcore::SetDeviceSleeper(fast);
    EXPECT_EQ(ChangesIn(second().engine()->commandLog()), std::vector<std::string>{});
    EXPECT_EQ(second().engine()->info().deviceName, "Two");
    EXPECT_EQ(udevProperty(newcomer.disk + "1", "ID_FS_LABEL"), "Two");
}

}  // namespace
