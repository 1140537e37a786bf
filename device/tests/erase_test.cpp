#include "device/operations/erase.h"

#include <gtest/gtest.h>

#include "device/format/format_disk.h"
#include "device/report/device_errors.h"
#include "device/report/device_result.h"
#include "device/service/disk_magican.h"
#include "device/transport/device_sleep.h"
#include "device/transport/drive_commands.h"
#include "format_test_support.h"

namespace sealcore {

namespace {

using Calls = std::vector<std::pair<int, int>>;

// Reaches the selection as the drive list leaves it.
class Magican : public DiskMagican {
  public:
    void select(std::shared_ptr<DeviceEntry> entry) {
        installTable({entry});
        selection_.select(table_, entry->physicalNumber, [](const DeviceEntry&) { return true; });
    }
};

std::shared_ptr<DeviceEntry> entry(int number, uint8_t path, bool system) {
    auto e = std::make_shared<DeviceEntry>();
    e->valid = 1;
    e->physicalNumber = number;
    e->commandPath = path;
    e->systemVolume = system;
    e->setStatus({"Name", 0, 0});
    return e;
}

class EraseTest : public FormatTraceTest {
  protected:
    ProgressCallback recorder() {
        return [this](int total, int done) { progress_.emplace_back(total, done); };
    }

    Calls progress_;
};

// Drive numbers no disk has, here or in any simulator scene.
constexpr int kNoSuchDrive = 987654;

}  // namespace

TEST(FormatNvmCommandWord, KeepsTheFormatAndAsksForAUserDataErase) {
    struct Case {
        uint8_t flbas, dpc, dps;
        uint32_t cdw10;
    };
    const Case cases[] = {
        {0x00, 0x00, 0x00, 0x200}, {0x01, 0x00, 0x00, 0x201},
        {0x1F, 0x00, 0x00, 0x21F},  // format 15 with metadata in extended LBAs
        {0x00, 0x00, 0x07, 0x2E0},  // protection type from the settings
        {0x00, 0x08, 0x00, 0x300},  // location bit from the capabilities
        {0xE2, 0xF7, 0xF9, 0x222},  // other bits are left out
        {0xFF, 0xFF, 0xFF, 0x3FF},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> ns(4096, 0);
        ns[26] = c.flbas;
        ns[28] = c.dpc;
        ns[29] = c.dps;
        EXPECT_EQ(FormatNvmCdw10(ns.data()), c.cdw10)
            << std::hex << int(c.flbas) << " " << int(c.dpc) << " " << int(c.dps);
    }
}

TEST_F(EraseTest, WorkersRefuseBeforeOpeningAnything) {
    EraseTask task(FromProgressCallback(recorder()));
    EXPECT_EQ(task.EraseViaBridge(0, nullptr).error, kEraseNoEntry);
    EXPECT_EQ(task.EraseViaPassThrough(0, nullptr).error, kEraseNoEntry);
    // A drive that cannot be opened would answer 200106: these never get that far.
    auto system = entry(kNoSuchDrive, kPathSat, true);
    EXPECT_EQ(task.EraseViaBridge(0, system.get()).error, kSystemVolumeDrive);
    system->commandPath = kPathNvmeStorage;
    EXPECT_EQ(task.EraseViaPassThrough(0, system.get()).error, kSystemVolumeDrive);
    auto gone = entry(kNoSuchDrive, kPathSat, false);
    EXPECT_EQ(task.EraseViaBridge(0, gone.get()).error, kOpenDriveFailed);
    gone->commandPath = kPathNvmeStorage;
    EXPECT_EQ(task.EraseViaPassThrough(0, gone.get()).error, kOpenDriveFailed);
    // Only the pass-through path reports its start before opening.
    EXPECT_EQ(progress_, (Calls{{100, 0}, {100, 0}, {100, 0}}));
}

TEST_F(EraseTest, ARefusedEraseIsNotFollowedByAFormat) {
    struct Case {
        const char* what;
        uint8_t path;
        bool system;
        int code;
    };
    const Case cases[] = {
        {"system drive, bridge", kPathSat, true, kSystemVolumeDrive},
        {"system drive, NVMe", kPathNvmeStorage, true, kSystemVolumeDrive},
        {"drive gone, bridge", kPathAtaDirect, false, kOpenDriveFailed},
        {"drive gone, NVMe", kPathJMicron, false, kOpenDriveFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        progress_.clear();
        sleeps_.clear();
        Magican m;
        m.select(entry(kNoSuchDrive, c.path, c.system));
        EXPECT_EQ(m.eraseDisk(0, recorder()), ErrorCodeResult(c.code));
        EXPECT_FALSE(m.isBusy());
        EXPECT_FALSE(formatterRan());
        EXPECT_EQ(progress_.back(), std::make_pair(100, 100));
        // Three looks for the drive's volume, a second apart; no settle time for a format.
        EXPECT_EQ(sleeps_, (std::vector<int>{1000, 1000}));
    }
}

TEST_F(EraseTest, WithoutASelectedDriveNothingHappens) {
    Magican m;
    EXPECT_EQ(m.eraseDisk(0, recorder()), ErrorCodeResult(kNoDriveSelected));
    EXPECT_TRUE(progress_.empty());
    EXPECT_TRUE(sleeps_.empty());
    EXPECT_FALSE(m.isBusy());
}

}  // namespace sealcore
