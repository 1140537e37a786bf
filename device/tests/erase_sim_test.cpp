// The formatter and the erase against simulated drives: the real command bytes
// go through the platform storage service, and the result is read back from
// the drive's image with the system's own tools.
#include <gtest/gtest.h>

#if __has_include("drivesim/drive.h")  // the simulator is part of the tree
#include <fstream>
#include <regex>

#include "bridge_test_keys.h"
#include "device/bridge/drive_table.h"
#include "device/format/format_disk.h"
#include "device/operations/erase.h"
#include "device/report/device_errors.h"
#include "device/report/device_result.h"
#include "device/service/disk_magican.h"
#include "device/transport/device_sleep.h"
#include "device/transport/drive_commands.h"
#include "device_test_support.h"
#include "drivesim/drive.h"
#include "format_test_support.h"
#include "platform/enumeration.h"
#include "platform/process.h"
#include "platform/storage.h"
#include "testsupport/test_folder.h"

namespace sealcore {

namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::pair<int, int>>;

class Magican : public DiskMagican {
  public:
    // The table as the drive list fills it.
    bool refill() {
        std::vector<std::shared_ptr<DeviceEntry>> accepted;
        if (!LoadDiskInformation(accepted)) return false;
        installTable(accepted);
        return true;
    }

    void select(std::shared_ptr<DeviceEntry> entry) {
        installTable({entry});
        selection_.select(table_, entry->physicalNumber, [](const DeviceEntry&) { return true; });
    }
};

// The next `count` commands of `kind` fail.
void failNext(drivesim::Drive& d, const char* kind, int count) {
    drivesim::Fault f;
    f.kind = kind;
    f.failCount = count;
    d.addFault(f);
}

class SimFormat : public FormatTraceTest {
  protected:
    void SetUp() override {
        env_ = std::make_unique<ScopedEnv>("DRIVESIM_ROOT", root_.path().string());
        tmp_ = std::make_unique<ScopedEnv>("TMPDIR", scratch_.path().string());
        // Every test program carries the simulated drives.
        auto probe = platform::usbTopology();
        ASSERT_TRUE(probe.ok()) << probe.status.message;
        FormatTraceTest::SetUp();
    }

    std::unique_ptr<drivesim::Drive> create(const std::string& name,
                                            drivesim::DriveSpec spec = {}) {
        std::string error;
        EXPECT_TRUE(drivesim::createDrive(root_.path(), name, spec, &error)) << error;
        auto drive = drivesim::Drive::open(root_.path(), name, &error);
        EXPECT_TRUE(drive) << error;
        return drive;
    }

    // A drive whose data disk the kernel marks as a removable medium, or a fixed one.
    std::unique_ptr<drivesim::Drive> createMarked(bool removable) {
        drivesim::DriveSpec spec;
        spec.removableMedium = removable;
        return create(removable ? "r" : "f", spec);
    }

    std::shared_ptr<DeviceEntry> entryFor(drivesim::Drive& drive, uint8_t path = kPathSat) {
        auto info = drive.info();
        auto e = std::make_shared<DeviceEntry>();
        e->valid = 1;
        e->physicalNumber = info.number;
        e->serialNumber = info.serial;
        e->commandPath = path;
        e->setStatus({info.deviceName, 0, 0});
        return e;
    }

    // Writes through the drive as a host would: a marker in the middle of the data.
    void writeMarker(int number, uint64_t offset) {
        auto disk = platform::openDisk(number);
        ASSERT_TRUE(disk) << disk.status.message;
        std::vector<uint8_t> marker(512, 0x5A);
        ASSERT_TRUE(disk.value->writeAt(offset, marker.data(), marker.size()));
    }
    bool markerThere(drivesim::Drive& drive, uint64_t offset) {
        std::ifstream in(drive.dataImagePath(), std::ios::binary);
        in.seekg(std::streamoff(offset));
        std::vector<char> got(512);
        in.read(got.data(), 512);
        return std::all_of(got.begin(), got.end(), [](char c) { return c == 0x5A; });
    }

    std::string probe(drivesim::Drive& drive, uint64_t offset, const char* tag) {
        return blkidValue(drive.dataImagePath(), offset, tag);
    }
    std::string table(drivesim::Drive& drive) {
        return sfdiskDump(drive.dataImagePath(), "data.img");
    }

    // Kinds of the commands the drive received, oldest first.
    std::vector<std::string> kinds(drivesim::Drive& drive) {
        std::vector<std::string> out;
        for (const auto& line : drive.commandLog()) out.push_back(line.substr(0, line.find(' ')));
        return out;
    }
    static int count(const std::vector<std::string>& kinds, const std::string& kind) {
        return int(std::count(kinds.begin(), kinds.end(), kind));
    }

    // An exFAT format of the drive, refused with nothing written: the block
    // at 0, marked before, is still there.
    void expectFormatRefused(drivesim::Drive& drive, int number, std::string* root) {
        CFormatDisk formatter;
        formatter.SetTask(number, root, 0, std::string("exFAT"), std::nullopt);
        EXPECT_FALSE(formatter.Start().ok());
        EXPECT_EQ(count(kinds(drive), "write"), 0);
        EXPECT_TRUE(markerThere(drive, 0));
    }

    // The formatter's trace so far.
    std::string formatLog() {
        std::fflush(log_);
        std::rewind(log_);
        std::string log;
        for (int c; (c = std::fgetc(log_)) != EOF;) log.push_back(static_cast<char>(c));
        return log;
    }

    ProgressCallback recorder() {
        return [this](int total, int done) { progress_.emplace_back(total, done); };
    }

    TestFolder root_;
    TestFolder scratch_;
    bridgetest::KeysFile keys_;
    Calls progress_;

  private:
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<ScopedEnv> tmp_;
};

const char* const kOneTbTable =
    "label: dos\n"
    "label-id: 0x[0-9a-f]{8}\n"
    "device: data.img\n"
    "unit: sectors\n"
    "sector-size: 512\n"
    "\n"
    "data.img1 : start=        2048, size=  1953523120, type=7, bootable";

}  // namespace

TEST_F(SimFormat, TheFormatterGivesTheDriveANewVolume) {
    auto drive = create("a");
    const int number = drive->info().number;
    writeMarker(number, 100 << 20);

    std::string root = "/elsewhere/";
    CFormatDisk formatter;
    formatter.SetTask(number, &root, 0, std::string("NTFS"), std::string("Données 1"));
    const platform::Status formatted = formatter.Start();
    ASSERT_TRUE(formatted.ok()) << formatted.message;

    EXPECT_TRUE(std::regex_match(table(*drive), std::regex(kOneTbTable))) << table(*drive);
    EXPECT_EQ(probe(*drive, 1 << 20, "TYPE"), "ntfs");
    EXPECT_EQ(probe(*drive, 1 << 20, "LABEL"), "Données 1");
    EXPECT_TRUE(markerThere(*drive, 100 << 20));  // a quick format leaves the data area

    // The simulated system found the new volume and mounted it again.
    auto info = drive->info();
    ASSERT_TRUE(info.volume);
    EXPECT_EQ(info.fileSystem.value_or(""), "ntfs");
    EXPECT_EQ(info.label, "Données 1");
    EXPECT_EQ(root, info.volume->mountPoint.string() + "/");
    EXPECT_TRUE(std::filesystem::is_empty(scratch_.path()));
}

TEST_F(SimFormat, TheFormatterLeavesADriveInUseAlone) {
    auto drive = create("a");
    const int number = drive->info().number;
    writeMarker(number, 0);
    drive->clearCommandLog();
    auto other = platform::openDisk(number);  // someone else holds the drive
    ASSERT_TRUE(other && other.value->lockExclusive());

    std::string root;
    expectFormatRefused(*drive, number, &root);
    EXPECT_TRUE(root.empty());
}

TEST_F(SimFormat, EraseThroughTheBridge) {
    drivesim::DriveSpec spec;
    spec.deviceName = "Travel ÜB";
    auto drive = create("a", spec);
    const int number = drive->info().number;
    writeMarker(number, 100 << 20);
    drive->clearCommandLog();

    Magican m;
    m.select(entryFor(*drive));
    EXPECT_EQ(m.eraseDisk(0, recorder()), ErrorCodeResult(kDeviceOk));
    EXPECT_EQ(progress_, (Calls{{100, 0}, {100, 20}, {100, 30}, {100, 60}, {100, 100}}));
    EXPECT_FALSE(m.isBusy());

    // The handshake came first, then the erase; then the new table and file system.
    auto k = kinds(*drive);
    auto erase = std::find(k.begin(), k.end(), "erase");
    ASSERT_NE(erase, k.end());
    EXPECT_EQ(count(k, "erase"), 1);
    EXPECT_GT(count({k.begin(), erase}, "handshake"), 0);
    EXPECT_EQ(count({k.begin(), erase}, "write"), 0);
    EXPECT_GT(count({erase, k.end()}, "write"), 0);

    EXPECT_FALSE(markerThere(*drive, 100 << 20));
    EXPECT_TRUE(std::regex_match(table(*drive), std::regex(kOneTbTable))) << table(*drive);
    EXPECT_EQ(probe(*drive, 1 << 20, "TYPE"), "exfat");
    EXPECT_EQ(probe(*drive, 1 << 20, "LABEL"), "Travel ÜB");
    auto info = drive->info();
    ASSERT_TRUE(info.volume);
    EXPECT_EQ(info.fileSystem.value_or(""), "exfat");
    EXPECT_EQ(info.label, "Travel ÜB");
}

// The whole road: the drive list, the selection, the erase; the name the
// drive's status block gives becomes the new volume's label.
TEST_F(SimFormat, EraseOfTheSelectedDrive) {
    drivesim::DriveSpec spec;
    spec.deviceName = "Kofferraum";
    auto drive = create("a", spec);
    const int number = drive->info().number;
    writeMarker(number, 100 << 20);

    Magican m;
    ASSERT_NE(m.getLocalDiskInfo(), NullResult());
    ASSERT_EQ(m.setTargetPhysicalDisk(number), ErrorCodeResult(kDeviceOk));
    EXPECT_EQ(m.eraseDisk(0, recorder()), ErrorCodeResult(kDeviceOk));
    EXPECT_EQ(progress_, (Calls{{100, 0}, {100, 20}, {100, 30}, {100, 60}, {100, 100}}));
    EXPECT_FALSE(markerThere(*drive, 100 << 20));
    EXPECT_EQ(probe(*drive, 1 << 20, "LABEL"), "Kofferraum");

    ASSERT_TRUE(m.refill());
    auto entry = m.selectedEntry();
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->volumes.size(), 1u);
    EXPECT_EQ(entry->volumes[0].fileSystem, "exFAT");
    EXPECT_EQ(entry->volumes[0].totalSectors, (drivesim::kOneTerabyte - (1 << 20)) / 512);
    EXPECT_EQ(m.getDefaultPath(), entry->volumes[0].root);
}

// A drive the kernel marks as a removable medium has its volume found as a
// fixed one's by the format (the erase's: DriveVolumes below).
TEST_F(SimFormat, TheFormatFindsARemovableDrivesVolume) {
    for (const bool removable : {false, true}) {
        SCOPED_TRACE(removable ? "removable" : "fixed");
        auto drive = createMarked(removable);
        const int number = drive->info().number;

        std::string root = "/elsewhere/";
        CFormatDisk formatter;
        formatter.SetTask(number, &root, 0, std::string("exFAT"), std::nullopt);
        ASSERT_TRUE(formatter.Start().ok());
        ASSERT_TRUE(drive->info().volume);
        EXPECT_EQ(root, drive->info().volume->mountPoint.string() + "/");
        EXPECT_EQ(formatLog().find("GetLetterFromPhyNum() error"), std::string::npos);
        ASSERT_TRUE(drive->detach());
    }
}

// One rule for a drive's volume at every caller: a drive the kernel marks as
// a removable medium has its volume in the drive list, as the default path
// and in the refresh's capacity, as a fixed one's; the erase finds it at once
// and the list shows the new volume it makes.
class DriveVolumes : public SimFormat {
  protected:
    // The "data" of the drive in the drive list.
    static Json::Value listedVolumes(Magican& m, int number) {
        const Json::Value list = devicetest::ParseJson(m.getLocalDiskInfo());
        for (const Json::Value& d : list) {
            if (d["PhysicalNumber"].asInt() == number) return d["data"];
        }
        ADD_FAILURE() << "drive " << number << " not listed";
        return Json::Value();
    }
};

TEST_F(DriveVolumes, AFixedOrARemovableDrivesVolumeForTheListTheDefaultPathAndTheErase) {
    std::vector<int> fixedSleeps;
    for (const bool removable : {false, true}) {
        SCOPED_TRACE(removable ? "removable" : "fixed");
        auto drive = createMarked(removable);
        const int number = drive->info().number;
        ASSERT_TRUE(drive->info().volume);
        const std::string root = drive->info().volume->mountPoint.string() + "/";

        Magican m;
        Json::Value data = listedVolumes(m, number);
        ASSERT_EQ(data.size(), 1u);
        EXPECT_EQ(data[0]["letter"].asString(), root);
        EXPECT_EQ(data[0]["FSType"].asString(), "exFAT");
        ASSERT_EQ(m.setTargetPhysicalDisk(number), ErrorCodeResult(kDeviceOk));
        EXPECT_EQ(m.getDefaultPath(), root);
        const Json::Value refresh = devicetest::ParseJson(m.getRefreshDiskInfo(number));
        EXPECT_EQ(refresh["ErrorCode"].asInt(), 0);
        EXPECT_FALSE(refresh["data"][0].isMember("CapError")) << refresh.toStyledString();

        sleeps_.clear();
        EXPECT_EQ(m.eraseDisk(0, recorder()), ErrorCodeResult(kDeviceOk));
        // Not found, the volume is looked for again after a second's pause.
        if (removable) {
            EXPECT_EQ(sleeps_, fixedSleeps);
        } else {
            fixedSleeps = sleeps_;
        }
        EXPECT_EQ(formatLog().find("GetLetterFromPhyNum() error"), std::string::npos);
        ASSERT_TRUE(drive->info().volume);
        const std::string erased = drive->info().volume->mountPoint.string() + "/";
        data = listedVolumes(m, number);
        ASSERT_EQ(data.size(), 1u);
        EXPECT_EQ(data[0]["letter"].asString(), erased);
        EXPECT_EQ(m.getDefaultPath(), erased);
        ASSERT_TRUE(drive->detach());
    }
}

// A drive name of 16 characters is longer than exFAT's label: the erase keeps
// as much of it as the label holds, and says so in the trace log.
TEST_F(SimFormat, ALongDriveNameSurvivesAnEraseAsAnElevenCharacterLabel) {
    drivesim::DriveSpec spec;
    spec.deviceName = "ReisefotosAlpina";
    auto drive = create("a", spec);
    Magican m;
    m.select(entryFor(*drive));
    EXPECT_EQ(m.eraseDisk(0, recorder()), ErrorCodeResult(kDeviceOk));
    EXPECT_EQ(probe(*drive, 1 << 20, "TYPE"), "exfat");
    EXPECT_EQ(probe(*drive, 1 << 20, "LABEL"), "ReisefotosA");
    EXPECT_EQ(drive->info().label, "ReisefotosA");
    const std::string log = formatLog();
    EXPECT_NE(log.find("label \"ReisefotosAlpina\" made \"ReisefotosA\" for exFAT: cut to 11"),
              std::string::npos)
        << log;
}

TEST_F(SimFormat, EraseThroughNvmeFormat) {
    auto drive = create("a");
    const int number = drive->info().number;
    writeMarker(number, 100 << 20);
    drive->clearCommandLog();

    Magican m;
    m.select(entryFor(*drive, kPathNvmeStorage));
    EXPECT_EQ(m.eraseDisk(0, recorder()), ErrorCodeResult(kDeviceOk));
    EXPECT_EQ(progress_, (Calls{{100, 0}, {100, 100}, {100, 100}}));
    auto k = kinds(*drive);
    EXPECT_EQ(count(k, "nvme-format"), 1);
    EXPECT_FALSE(markerThere(*drive, 100 << 20));
    EXPECT_EQ(probe(*drive, 1 << 20, "TYPE"), "exfat");
}

TEST_F(SimFormat, RefusedOrFailedErasesWriteNothing) {
    struct Case {
        const char* what;
        uint8_t path;
        int code;
        std::function<void(drivesim::Drive&, DeviceEntry&)> scene;
        const char* forbidden;  // a command kind the drive must not have seen
    };
    std::unique_ptr<platform::StorageDevice> holder;
    const Case cases[] = {
        {"system drive", kPathSat, kSystemVolumeDrive,
         [](drivesim::Drive&, DeviceEntry& e) { e.systemVolume = true; }, "handshake"},
        {"bridge erase fails", kPathSat, kEraseFailed,
         [](drivesim::Drive& d, DeviceEntry&) { failNext(d, "erase", 4); },  // every try
         "write"},
        {"handshake refused", kPathAtaDirect, kEraseFailed,
         [](drivesim::Drive& d, DeviceEntry&) { failNext(d, "handshake", 8); }, "erase"},
        {"NVMe format fails", kPathNvmeStorage, kEraseFailed,
         [](drivesim::Drive& d, DeviceEntry&) { failNext(d, "nvme-format", 1); }, "write"},
        {"drive in use", kPathSat, kOpenDriveFailed,
         [&holder](drivesim::Drive& d, DeviceEntry&) {
             auto other = platform::openDisk(d.info().number);
             ASSERT_TRUE(other && other.value->lockExclusive());
             holder = std::move(other.value);
         },
         "handshake"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        progress_.clear();
        resetLog();
        auto drive = create(std::string("d") + std::to_string(&c - cases));
        const int number = drive->info().number;
        writeMarker(number, 0);
        writeMarker(number, 100 << 20);
        drive->clearCommandLog();
        auto entry = entryFor(*drive, c.path);
        c.scene(*drive, *entry);

        Magican m;
        m.select(entry);
        EXPECT_EQ(m.eraseDisk(0, recorder()), ErrorCodeResult(c.code));
        EXPECT_FALSE(formatterRan());
        EXPECT_TRUE(markerThere(*drive, 0));
        EXPECT_TRUE(markerThere(*drive, 100 << 20));
        EXPECT_EQ(count(kinds(*drive), c.forbidden), 0);
        EXPECT_EQ(count(kinds(*drive), "write"), 0);
        EXPECT_EQ(progress_.back(), std::make_pair(100, 100));
        holder.reset();
    }
}

// A drive pulled and another plugged in gets the same number; the table is
// only as new as its last refill. The erase and the format after it act on the
// selected drive or on nothing.
TEST_F(SimFormat, AnotherDriveUnderTheSelectedNumberIsNeverErased) {
    struct Case {
        const char* what;
        uint8_t path;
        int swapAtSleep;  // the pause in which the drives change; 0: before the erase
        int code;
        const char* reason;  // the erase's failure line in the trace, when it has one
    };
    const Case cases[] = {
        {"bridge erase", kPathSat, 0, kOpenDriveFailed, nullptr},
        {"NVMe erase", kPathNvmeStorage, 0, kOpenDriveFailed, nullptr},
        {"between the bridge erase and the format", kPathSat, 3000, kEraseFailed,
         "the new volume after the erase: InitDisk()-->Open Physicaldrive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetLog();
        const std::string first = std::string("first") + std::to_string(&c - cases);
        const std::string second = std::string("second") + std::to_string(&c - cases);
        auto selected = create(first);
        const int number = selected->info().number;
        Magican m;
        m.select(entryFor(*selected, c.path));

        std::unique_ptr<drivesim::Drive> other;
        auto swap = [&] {
            ASSERT_TRUE(drivesim::removeDrive(root_.path(), first));
            drivesim::DriveSpec spec;
            spec.serial = "KRE9999999999";
            other = create(second, spec);
            ASSERT_EQ(other->info().number, number);
            writeMarker(number, 0);
            writeMarker(number, 100 << 20);
            other->clearCommandLog();
        };
        platform::Sleeper previous;
        if (c.swapAtSleep == 0) {
            swap();
        } else {
            previous = SetDeviceSleeper([&](std::chrono::milliseconds d) {
                if (d.count() == c.swapAtSleep && !other) swap();
            });
        }
        std::string trace;
        {
            devicetest::TraceCapture capture;
            EXPECT_EQ(m.eraseDisk(0, nullptr), ErrorCodeResult(c.code));
            trace = capture.text();
        }
        if (previous) SetDeviceSleeper(previous);
        if (c.reason) {
            EXPECT_NE(trace.find(c.reason), std::string::npos) << trace;
            EXPECT_NE(trace.find("is not the erased drive"), std::string::npos) << trace;
        }
        ASSERT_TRUE(other);
        EXPECT_TRUE(markerThere(*other, 0));
        EXPECT_TRUE(markerThere(*other, 100 << 20));
        const auto k = kinds(*other);
        for (const char* kind : {"write", "erase", "nvme-format", "handshake"})
            EXPECT_EQ(count(k, kind), 0) << kind;
        EXPECT_TRUE(other->info().volume);  // its volume was not even unmounted
        ASSERT_TRUE(drivesim::removeDrive(root_.path(), second));
    }
}

TEST_F(SimFormat, TheFormatterLeavesTheSystemDiskAlone) {
    drivesim::DriveSpec spec;
    spec.systemDisk = true;
    auto drive = create("sys", spec);
    const int number = drive->info().number;
    ASSERT_TRUE(platform::holdsRunningSystem(number));
    writeMarker(number, 0);
    drive->clearCommandLog();

    std::string root;
    expectFormatRefused(*drive, number, &root);
    EXPECT_TRUE(drive->info().volume);
}

}  // namespace sealcore

#endif
