// The product's drive pulled in the middle of the work that writes most to
// it, on the real kernel: the quick surface scan, a backup and a format each
// end in failure, and what the pull left on the drive the next run of the
// same work mends. The pull is the cable's: the gadget unbinds from its
// controller while the work goes on, and the desktop's mount stays behind
// until the test lets it go, as udisks would. Before a pull the volume is
// flushed, so the drive holds what the work made so far: a pull before the
// kernel writes the volume's metadata back would leave the next run an empty
// volume, and nothing to mend.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "device/format/format_disk.h"
#include "device/report/device_errors.h"
#include "platform/file_tree.h"
#include "real_kernel.h"
#include "testsupport/test_folder.h"

namespace {

namespace fs = std::filesystem;
using devicetest::ParseJson;

class Pulls : public RealKernel {
  protected:
    // A drive of its own size with an exFAT volume, plugged in and mounted.
    vmtest::Plugged PlugWithVolume(uint64_t capacityBytes) {
        auto s = spec();
        s.capacityBytes = capacityBytes;
        make(s);
        layExfatVolume("Belkara");
        units_ = plug();
        volume_ = mountAsDesktop(Partition(), "Belkara");
        return units_;
    }
    std::string Partition() const { return "/dev/" + units_.disk + "1"; }

    // The cable pulled once what the work wrote so far is on the drive.
    void FlushAndPull() {
        platform::Folder volume;
        EXPECT_EQ(platform::Folder::openWithoutLinks(volume_, volume), 0);
        EXPECT_EQ(volume.flushFileSystem(), 0);
        pullCable();
    }

    // The names in a folder of the volume; none when it is not there.
    std::vector<std::string> NamesIn(const fs::path& folder) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            names.push_back(e.path().filename().string());
        return names;
    }

    // The cable goes back in once the desktop has let the pulled volume go;
    // the volume is mounted again.
    void PlugAgainAndMount() {
        unmountAll();
        units_ = plugCable();
        volume_ = mountAsDesktop(Partition(), "Belkara");
    }

    // The quick scan with its waits passing at once; pullAt: the progress
    // (5 % steps of the writing, from 0) at which the cable is pulled, -1 none.
    Json::Value QuickScan(int pullAt) {
        ScanMagican m;
        listAndSelect(m, units_.driveNumber);
        int64_t now = 1'000'000;
        m.Task().SetClock([&] { return now / 1000; });
        m.Task().SetSleeper([&](std::chrono::milliseconds d) { now += d.count(); });
        bool pulled = false;
        return ParseJson(m.diskScan(0, [&](int, int done, int) {
            if (pullAt >= 0 && !pulled && done >= pullAt && done < 20) {
                pulled = true;
                FlushAndPull();
            }
        }));
    }

    vmtest::Plugged units_;
    fs::path volume_;
};

TEST_F(Pulls, DuringTheQuickScanTheScanFailsAndTheNextOneClearsWhatItLeft) {
    PlugWithVolume(48ull << 20);
    const Json::Value pulled = QuickScan(2);
    EXPECT_EQ(pulled["ErrorCode"].asInt(), sealcore::kScanWriteFailed) << pulled;

    PlugAgainAndMount();
    const std::vector<std::string> left = NamesIn(volume_);
    ASSERT_FALSE(left.empty()) << "the pull left no scan file for the next scan to clear";
    for (const std::string& name : left)
        EXPECT_TRUE(name.size() > 5 && name.compare(name.size() - 5, 5, ".scan") == 0) << name;
    const Json::Value again = QuickScan(-1);
    EXPECT_EQ(again["ErrorCode"].asInt(), 0) << again;
    EXPECT_TRUE(fs::is_empty(volume_));
    unmountAll();
    const auto checked = vmtest::run({"fsck.exfat", "-n", Partition()});
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
}

TEST_F(Pulls, DuringABackupThePassFailsAndTheNextOneCompletesIt) {
    PlugWithVolume(64ull << 20);
    TestFolder home;
    const fs::path photos = home.path() / "Photos";
    fs::create_directories(photos);
    uint32_t seed = 7;
    for (int i = 0; i < 8; ++i) {
        std::string content(1u << 20, '\0');
        for (char& c : content) c = char((seed = seed * 1103515245u + 12345u) >> 24);
        std::ofstream(photos / ("img" + std::to_string(i) + ".jpg"), std::ios::binary) << content;
    }
    auto backup = [&](bool pull) {
        Json::Value list(Json::arrayValue);
        list.append(Json::objectValue);
        list[0]["source"] = photos.string();
        list[0]["target"] = volume_.string();
        sealcore::DiskMagican m;
        listAndSelect(m, units_.driveNumber);
        bool pulled = false;
        return ParseJson(
            m.autoBackupFiles(sealcore::StyledJson(list), [&](int, int done, int, int) {
                if (pull && !pulled && done >= 3) {
                    pulled = true;
                    FlushAndPull();
                }
            }));
    };
    const Json::Value cut = backup(true);
    ASSERT_EQ(cut.size(), 1u) << cut;
    EXPECT_EQ(cut[0]["status"].asInt(), sealcore::kBackupSyncFailed) << cut;

    PlugAgainAndMount();
    // Copies, whole or under their hidden names.
    const std::vector<std::string> left = NamesIn(volume_ / "Photos");
    ASSERT_FALSE(left.empty()) << "the pull left no part of the backup for the next pass";
    for (const std::string& name : left)
        EXPECT_TRUE(fs::exists(photos / name) || platform::isTemporaryName(name)) << name;
    const Json::Value completed = backup(false);
    ASSERT_EQ(completed.size(), 1u) << completed;
    EXPECT_EQ(completed[0]["status"].asInt(), 0) << completed;
    unmountAll();
    volume_ = mountAsDesktop(Partition(), "Belkara");
    // Every file whole, and no copy under its hidden name left over.
    EXPECT_EQ(vmtest::digestsOf(volume_ / "Photos"), vmtest::digestsOf(photos));
}

TEST_F(Pulls, DuringAFormatTheFormatFailsAndTheNextOneMakesTheVolume) {
    PlugWithVolume(64ull << 20);
    unmountAll();
    auto format = [&](bool pull) {
        std::string root;
        bool pulled = false;
        sealcore::CFormatDisk formatter;
        // The first second-long wait comes once the new partition table is
        // on the drive, before the file system is made.
        formatter.SetSleeper([&](std::chrono::milliseconds d) {
            if (pull && !pulled && d == std::chrono::milliseconds(1000)) {
                pulled = true;
                pullCable();
            }
        });
        formatter.SetTask(units_.driveNumber, &root, 0, std::string("exFAT"),
                          std::string("Formatted"));
        return formatter.Start();
    };
    const platform::Status cut = format(true);
    EXPECT_FALSE(cut.ok());
    EXPECT_NE(cut.error, 0) << cut.message;

    units_ = plugCable();
    const platform::Status made = format(false);
    EXPECT_TRUE(made.ok()) << made.message;
    vmtest::run({"udevadm", "settle"});
    EXPECT_EQ(udevProperty(units_.disk + "1", "ID_FS_TYPE"), "exfat");
    EXPECT_EQ(udevProperty(units_.disk + "1", "ID_FS_LABEL"), "Formatted");
    const auto checked = vmtest::run({"fsck.exfat", "-n", Partition()});
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
}

}  // namespace
