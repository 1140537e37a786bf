// Two of the product's drives on the real kernel, each on a USB controller of
// its own: the device library lists them apart, and what it does to the
// selected one leaves the other untouched, also once the selection has
// outlived its drive's pull and the other has come in again.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "device/report/device_errors.h"
#include "device/transport/device_sleep.h"
#include "drivesim/src/drive_store.h"
#include "platform/sparse_file.h"
#include "real_kernel.h"

namespace {

using devicetest::ParseJson;

// What a drive was told to do that changes it, by the command log's kinds:
// it names the commands, but only DriveContent tells every change.
std::vector<std::string> ChangesIn(const std::vector<std::string>& log) {
    static const std::set<std::string> kChanging = {
        "write", "erase", "firmware", "password", "unprotect", "cd-write", "ata-erase", "download"};
    std::vector<std::string> out;
    for (const std::string& line : log) {
        if (kChanging.count(line.substr(0, line.find(' ')))) out.push_back(line);
    }
    return out;
}

// A file's bytes where it holds data, by the offset of each extent: a write,
// also of zeros into a hole, changes them.
struct FileContent {
    uint64_t size = 0;
    std::map<uint64_t, std::string> extents;
};

FileContent ContentOf(const std::filesystem::path& file) {
    FileContent content;
    std::error_code ec;
    content.size = std::filesystem::file_size(file, ec);
    const platform::Result<std::vector<platform::FileExtent>> extents = platform::dataExtents(file);
    EXPECT_TRUE(extents) << file << ": " << extents.status.message;
    std::ifstream in(file, std::ios::binary);
    for (const platform::FileExtent& extent : extents.value) {
        std::string bytes(extent.length, '\0');
        in.seekg(std::streamoff(extent.offset));
        in.read(bytes.data(), std::streamsize(bytes.size()));
        content.extents[extent.offset] = std::move(bytes);
    }
    return content;
}

// The first byte at which is differs from was; nullopt when none does.
std::optional<uint64_t> FirstDifference(const FileContent& was, const FileContent& is) {
    auto a = was.extents.begin(), b = is.extents.begin();
    for (; a != was.extents.end() && b != is.extents.end(); ++a, ++b) {
        if (a->first != b->first) return std::min(a->first, b->first);
        const auto at =
            std::mismatch(a->second.begin(), a->second.end(), b->second.begin(), b->second.end());
        if (at.first != a->second.end() || at.second != b->second.end()) {
            return a->first + uint64_t(at.first - a->second.begin());
        }
    }
    if (a != was.extents.end()) return a->first;
    if (b != is.extents.end()) return b->first;
    if (was.size != is.size) return std::min(was.size, is.size);
    return std::nullopt;
}

// What a drive holds and is, by file: its data image, its CD-ROM area, its
// identity and its state.
using DriveContent = std::map<std::string, FileContent>;

DriveContent ContentOf(const vmtest::GadgetDrive& drive) {
    const std::unique_ptr<drivesim::Drive> engine = drive.engine();
    DriveContent content;
    for (const std::filesystem::path& file : {engine->dataImagePath(), engine->cdromImagePath(),
                                              engine->folder() / drivesim::store::kIdentityFile,
                                              engine->folder() / drivesim::store::kStateFile}) {
        content[file.filename().string()] = ContentOf(file);
    }
    return content;
}

// The files that differ, each with the first byte that does.
std::vector<std::string> Changed(const DriveContent& before, const DriveContent& after) {
    std::vector<std::string> out;
    for (const auto& [name, was] : before) {
        if (const std::optional<uint64_t> at = FirstDifference(was, after.at(name))) {
            out.push_back(name + " from byte " + std::to_string(*at));
        }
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
    const DriveContent untouched = ContentOf(second());
    // The erase's pauses pass at once: what it sends is the same.
    const platform::Sleeper before = sealcore::SetDeviceSleeper([](std::chrono::milliseconds) {});
    EXPECT_EQ(ParseJson(m.eraseDisk(0, nullptr))["ErrorCode"].asInt(), 0);
    sealcore::SetDeviceSleeper(before);
    vmtest::run({"udevadm", "settle"});
    EXPECT_EQ(udevProperty(units_[0].disk + "1", "ID_FS_LABEL"), "One");
    EXPECT_EQ(first().engine()->info().deviceName, "One");

    EXPECT_EQ(ChangesIn(second().engine()->commandLog()), std::vector<std::string>{});
    // (Before its volume is read: a read may change a file's access time.)
    EXPECT_EQ(Changed(untouched, ContentOf(second())), std::vector<std::string>{});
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
    const DriveContent plugged = ContentOf(second());
    const platform::Sleeper fast = sealcore::SetDeviceSleeper([](std::chrono::milliseconds) {});
    const Json::Value renamed = ParseJson(m.modifyDevName("Stale"));
    EXPECT_NE(renamed["ErrorCode"].asInt(), 0) << renamed;
    const Json::Value erased = ParseJson(m.eraseDisk(0, nullptr));
    EXPECT_NE(erased["ErrorCode"].asInt(), 0) << erased;
    sealcore::SetDeviceSleeper(fast);
    EXPECT_EQ(ChangesIn(second().engine()->commandLog()), std::vector<std::string>{});
    EXPECT_EQ(Changed(plugged, ContentOf(second())), std::vector<std::string>{});
    EXPECT_EQ(second().engine()->info().deviceName, "Two");
    EXPECT_EQ(udevProperty(newcomer.disk + "1", "ID_FS_LABEL"), "Two");
}

}  // namespace
