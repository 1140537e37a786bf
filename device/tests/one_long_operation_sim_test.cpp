// One long operation at a time on the service object. While each long
// operation runs on a simulated drive (held in its own progress report),
// every long operation called from another thread is refused with 300117
// and does nothing: the running one ends as it would alone, the busy flag
// stays up until it has (also past a short operation that raised it too),
// and nothing of either is left on the volume.
#include <gtest/gtest.h>
#include <json/writer.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device/report/device_errors.h"
#include "device/report/drive_claim.h"
#include "device/service/disk_magican.h"
#include "device_test_support.h"
#include "fake_speed_program.h"
#include "operation_sim_scene.h"
#include "platform/storage.h"
#include "testsupport/flag_watch.h"
#include "testsupport/other_process.h"
#include "update_package_builder.h"

namespace sealcore {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kBusyDriveBytes = 32ull << 20;
// Past the data of any file system on the drive: only an erase or a
// migration onto the drive writes there.
constexpr uint64_t kBusyMarkerAt = kBusyDriveBytes - 4096;
const std::string kBusyMarker(4096, '\x6B');

class LongMagican : public DiskMagican {
  public:
    LongMagican() {
        // A speed test of 1 MiB with a stand-in program; a scan of 3 MiB.
        diskMarkSetup_ = [](DiskMark& mark) {
            mark.SetProgram(std::make_unique<FakeProgram>(std::vector<double>{100.0}));
            mark.SetSleeper([](std::chrono::milliseconds) {});
            mark.SetFileMiB(1);
        };
        scanTask_.SetSpaceProbe([](const platform::Folder& root) {
            auto space = platform::fileSystemSpace(root);
            if (space) space.value.availableBytes = 3 << 20;
            return space;
        });
    }
};

// A long operation: how it is called with a report that runs at each of its
// progress reports, and the code its answer carries.
struct Operation {
    const char* name;
    std::function<std::string(const std::function<void()>& report)> call;
    std::function<int(const std::string& answer)> code;
};

int ErrorCodeOf(const std::string& answer) {
    return devicetest::ParseJson(answer)["ErrorCode"].asInt();
}

// The backup's answer is its list: the code is its one item's status.
int ItemStatusOf(const std::string& answer) {
    return devicetest::ParseJson(answer)[0]["status"].asInt();
}

class OneLongOperation : public optest::OperationScene {
  protected:
    void SetUp() override {
        OperationScene::SetUp();
        devicetest::UseOutputFolderAsProgramFolder();  // SMART description files for the list
        drivesim::DriveSpec spec;
        spec.capacityBytes = kBusyDriveBytes;
        a_ = create("a", spec);
        spec.fileSystem.clear();
        b_ = create("b", spec);
        volume_ = open("a")->mountPoint();
        package_ = scratch() / "fw.pkg";
        pkgtest::writeFile(package_, pkgtest::buildPackage({}));
        fs::create_directories(scratch() / "photos");
        std::ofstream(scratch() / "photos" / "one.jpg") << "a photo";
        magican_.getLocalDiskInfo();
        ASSERT_EQ(magican_.setTargetPhysicalDisk(a_), ErrorCodeResult(0));
    }

    std::string BackupList(const std::string& source) const {
        Json::Value list(Json::arrayValue);
        Json::Value item(Json::objectValue);
        item["source"] = (scratch() / source).string();
        item["target"] = volume_.string();
        item["ID"] = 7;
        list.append(item);
        return Json::writeString(Json::StreamWriterBuilder(), list);
    }

    std::vector<Operation> Operations() { return Operations(magican_); }
    std::vector<Operation> Operations(DiskMagican& magican) {
        SpeedTestSettings speed;
        speed.pauseSeconds = 0;
        speed.seqReadQueueDepth = speed.seqWriteQueueDepth = 1;
        speed.randReadQueueDepth = speed.randWriteQueueDepth = 1;
        speed.seqReadThreads = speed.seqWriteThreads = 1;
        speed.randReadThreads = speed.randWriteThreads = 1;
        speed.runs = 2;
        speed.sizeIndex = 0;
        speed.drivePath = volume_.string();
        return {
            {"erase",
             [&magican](const std::function<void()>& report) {
                 return magican.eraseDisk(0, [report](int, int) { report(); });
             },
             ErrorCodeOf},
            {"surface scan",
             [&magican](const std::function<void()>& report) {
                 return magican.diskScan(0, [report](int, int, int) { report(); });
             },
             ErrorCodeOf},
            {"speed test",
             [&magican, speed](const std::function<void()>& report) {
                 return magican.performanceTest(
                     speed,
                     [report](const DiskMarkResults&, const DiskMarkProgress&) { report(); });
             },
             ErrorCodeOf},
            {"firmware update",
             [this, &magican](const std::function<void()>& report) {
                 return magican.updateFw(package_.string(), [report](int, int) { report(); });
             },
             ErrorCodeOf},
            {"migration",
             [this, &magican](const std::function<void()>& report) {
                 return magican.migrateDisk(a_, b_, [report](int, int) { report(); });
             },
             ErrorCodeOf},
            {"backup",
             [this, &magican](const std::function<void()>& report) {
                 return magican.autoBackupFiles(BackupList("photos"),
                                                [report](int, int, int, int) { report(); });
             },
             ItemStatusOf},
        };
    }

    void PutMarker(int number) {
        auto disk = platform::openDisk(number);
        ASSERT_TRUE(disk) << disk.status.message;
        ASSERT_TRUE(disk.value->writeAt(kBusyMarkerAt, kBusyMarker.data(), kBusyMarker.size()));
    }
    std::string Marker(const char* name) {
        std::ifstream image(open(name)->dataImagePath(), std::ios::binary);
        std::string read(kBusyMarker.size(), '\0');
        image.seekg(std::streamoff(kBusyMarkerAt));
        image.read(read.data(), std::streamsize(read.size()));
        return read;
    }
    std::vector<std::string> OnTheVolume() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(volume_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    LongMagican magican_;
    int a_ = -1, b_ = -1;
    fs::path volume_;
    fs::path package_;
};

TEST_F(OneLongOperation, EverySecondLongOperationIsRefusedWhileOneRuns) {
    struct Row {
        const char* running;
        int answers;                      // the running operation's own code, as alone
        std::vector<std::string> leaves;  // on the volume afterwards
        // What it writes on the drives itself.
        bool writesA = false;
        bool writesB = false;
        bool updatesA = false;
    } rows[] = {
        {"erase", kDeviceOk, {}, true},
        {"surface scan", kDeviceOk, {}},
        {"speed test", kDeviceOk, {}},
        {"firmware update", kFirmwareWritten, {}, false, false, true},
        {"migration", kDeviceOk, {}, false, true},
        {"backup", kDeviceOk, {"photos"}},
    };
    const std::vector<Operation> operations = Operations();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.running);
        for (const auto& name : OnTheVolume()) fs::remove_all(volume_ / name);
        PutMarker(a_);
        PutMarker(b_);
        const std::string firmwareBefore = open("a")->info().firmwareImageSha256;
        const Operation& running =
            *std::find_if(operations.begin(), operations.end(),
                          [&](const Operation& o) { return std::string(o.name) == row.running; });

        // At its first report every long operation is called from another
        // thread, one after the other; the running one waits meanwhile.
        std::vector<std::pair<std::string, int>> second;
        bool busyAfterThem = false;
        bool called = false;
        const std::string answer = running.call([&] {
            if (called) return;
            called = true;
            for (const Operation& other : operations) {
                std::string refused;
                std::thread caller([&] { refused = other.call([] {}); });
                caller.join();
                second.push_back({other.name, other.code(refused)});
            }
            // A short operation that raises the flag too ends before the long one.
            std::thread([&] { magican_.getSmartInfo(0); }).join();
            busyAfterThem = magican_.isBusy();
        });

        ASSERT_TRUE(called);
        EXPECT_EQ(running.code(answer), row.answers) << answer;
        ASSERT_EQ(second.size(), operations.size());
        for (const auto& [name, code] : second) EXPECT_EQ(code, kBusy) << name;
        EXPECT_TRUE(busyAfterThem);
        EXPECT_FALSE(magican_.isBusy());
        EXPECT_EQ(OnTheVolume(), row.leaves);
        // Only the running operation reached the drives.
        if (!row.writesA) {
            EXPECT_EQ(Marker("a"), kBusyMarker);
        }
        if (!row.writesB) {
            EXPECT_EQ(Marker("b"), kBusyMarker);
        }
        if (!row.updatesA) {
            EXPECT_EQ(open("a")->info().firmwareImageSha256, firmwareBefore);
        }
    }
}

// Long operations on one drive never run at once, also from another object
// of the process or another program: while a scan runs, every long
// operation of theirs on its drive is refused with 300117 and writes nothing,
// and the scan ends as it would alone.
TEST_F(OneLongOperation, AnotherObjectOrProgramIsRefusedTheDriveOfARunningOperation) {
    PutMarker(a_);
    PutMarker(b_);
    const std::string firmwareBefore = open("a")->info().firmwareImageSha256;
    // The codes of a fresh object's long operations on the drive, in order (a
    // backup names its own folders, not a drive).
    const auto codesOfAnotherObject = [this] {
        LongMagican other;
        other.getLocalDiskInfo();
        other.setTargetPhysicalDisk(a_);
        std::string codes;
        for (const Operation& op : Operations(other)) {
            if (std::string(op.name) != "backup")
                codes += std::string(op.name) + " " + std::to_string(op.code(op.call([] {}))) + ";";
        }
        return codes;
    };
    std::string refused;
    for (const Operation& op : Operations()) {
        if (std::string(op.name) != "backup")
            refused += std::string(op.name) + " " + std::to_string(kBusy) + ";";
    }

    std::string sameProcess;
    std::string otherProcess;
    const std::string answer = magican_.diskScan(0, [&](int, int, int) {
        if (!sameProcess.empty()) return;
        std::thread([&] { sameProcess = codesOfAnotherObject(); }).join();
        otherProcess = AnswerOfAnotherProcess(codesOfAnotherObject);
    });

    EXPECT_EQ(ErrorCodeOf(answer), kDeviceOk) << answer;
    EXPECT_EQ(sameProcess, refused);
    EXPECT_EQ(otherProcess, refused);
    EXPECT_EQ(OnTheVolume(), std::vector<std::string>{});
    EXPECT_EQ(Marker("a"), kBusyMarker);
    EXPECT_EQ(Marker("b"), kBusyMarker);
    EXPECT_EQ(open("a")->info().firmwareImageSha256, firmwareBefore);
}

// A long operation refused before it runs never raises the busy flag, not
// even for a moment: watched from another thread while it is called again
// and again, with its drives held by another object (as another program
// would) and on an object that has no drive to find. The erase, the scan and
// the speed test raised it before they looked for their drive.
TEST_F(OneLongOperation, ARefusedLongOperationNeverRaisesTheBusyFlag) {
    LongMagican withoutDrives;  // no drive list read
    const DriveClaim heldA(a_);
    const DriveClaim heldB(b_);
    ASSERT_TRUE(heldA && heldB);
    struct Row {
        const char* refusal;
        DiskMagican& magican;
        int answers;
    } rows[] = {
        {"the drive held elsewhere", magican_, kBusy},
        {"no such drive", withoutDrives, kNoDriveSelected},
    };
    for (const Row& row : rows) {
        for (const Operation& op : Operations(row.magican)) {
            // A backup claims no drive; only the gate refuses it.
            if (std::string(op.name) == "backup") continue;
            SCOPED_TRACE(std::string(op.name) + ", " + row.refusal);
            int code = -1;
            const bool raised = FlagSeenDuring([&] { return row.magican.isBusy(); },
                                               [&] { code = op.code(op.call([] {})); });
            EXPECT_EQ(code, row.answers);
            EXPECT_FALSE(raised);
        }
    }
}

// A drive claim whose lock cannot be used at all (its folder open to others
// here; another user's or a link alike) is a failure of its own: every long
// operation on the drive answers 200106 with the folder and the errno in the
// trace, never 300117, which told of another operation on an idle drive, and
// touches nothing.
TEST_F(OneLongOperation, AnUnusableLockFolderIsItsOwnErrorNeverBusy) {
    PutMarker(a_);
    PutMarker(b_);
    const std::string firmwareBefore = open("a")->info().firmwareImageSha256;
    const fs::path folder = root() / ".ipc";
    ASSERT_TRUE(fs::is_directory(folder));  // the selection's session made it
    std::string codes;
    std::string expected;
    devicetest::TraceCapture trace;
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    for (const Operation& op : Operations()) {
        if (std::string(op.name) == "backup") continue;
        codes += std::string(op.name) + " " + std::to_string(op.code(op.call([] {}))) + ";";
        expected += std::string(op.name) + " " + std::to_string(kOpenDriveFailed) + ";";
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);

    EXPECT_EQ(codes, expected);
    EXPECT_FALSE(magican_.isBusy());
    const std::string traced = trace.text();
    EXPECT_NE(traced.find("folder of named objects " + folder.string() + ": open to others"),
              std::string::npos)
        << traced;
    EXPECT_NE(traced.find("errno 13"), std::string::npos) << traced;
    EXPECT_EQ(OnTheVolume(), std::vector<std::string>{});
    EXPECT_EQ(Marker("a"), kBusyMarker);
    EXPECT_EQ(Marker("b"), kBusyMarker);
    EXPECT_EQ(open("a")->info().firmwareImageSha256, firmwareBefore);
    // The folder usable again, the drive is the operations' again.
    EXPECT_EQ(ErrorCodeOf(magican_.diskScan(0, nullptr)), kDeviceOk);
}

}  // namespace

}  // namespace sealcore
