// The files the speed test and the surface scan write on a drive's volume,
// with links planted and files swapped under them, on a simulated drive's
// volume and on the file systems users have (user_volumes.h): nothing is
// ever written, read or removed through a link, a test whose file was
// swapped fails, and the host's files stay as they were.
#include <gtest/gtest.h>

#include "bridge_sim_scene.h"
#include "device/format/format_disk.h"
#include "device/scan/scan_task.h"
#include "device/speedtest/disk_mark.h"
#include "device/wire/scan_pattern.h"
#include "fake_speed_program.h"
#include "user_volumes.h"

namespace sealcore {

namespace {

namespace fs = std::filesystem;
using devicetest::UserVolume;
using devicetest::UserVolumes;

constexpr uint32_t kTick = 0x5EED0000;

// The name the work folder takes at the nth try.
std::string WorkName(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "CrystalDiskMark%08X", kTick + uint32_t(n));
    return name;
}

class VolumeFiles : public bridgetest::SimScene {
  protected:
    void SetUp() override {
        create("a");
        volumes_ = std::make_unique<UserVolumes>(open("a")->mountPoint());
        log_ = std::tmpfile();
        previousLog_ = SetFormatLogStream(log_);
    }
    void TearDown() override {
        SetFormatLogStream(previousLog_);
        std::fclose(log_);
    }

    std::unique_ptr<UserVolumes> volumes_;
    std::FILE* log_ = nullptr;
    std::FILE* previousLog_ = nullptr;
};

// The speed test's work folder and file: swapped for links to the host or
// for other entries while the test runs, and entries (links on the file
// systems that hold them) planted at the names its folder could take.
TEST_F(VolumeFiles, TheSpeedTestWritesOnlyItsOwnFile) {
    const devicetest::HostSide host;
    struct Row {
        const char* what;
        bool links;  // needs a file system that holds them
        std::function<void(const fs::path& root)> plant;
        std::function<void(const fs::path& file)> duringSecondRun;  // the test file's path
        int code;
        size_t runs;
        std::function<void(const fs::path& root)> check;  // what was put there stays
    } rows[] = {
        {"the test file swapped for a link to a larger host file",
         true,
         {},
         [&](const fs::path& file) {
             fs::rename(file, file.string() + ".moved");
             fs::create_symlink(host.file(), file);
         },
         kOpenDriveFailed,
         2,
         [&](const fs::path& root) {
             const fs::path file = root / WorkName(0) / (WorkName(0) + ".tmp");
             EXPECT_EQ(fs::read_symlink(file), host.file());
         }},
        {"the test file swapped for another file of the volume", false,
         [](const fs::path& root) { std::ofstream(root / "other.bin") << "the user's own"; },
         [](const fs::path& file) {
             fs::rename(file, file.string() + ".moved");
             fs::rename(file.parent_path().parent_path() / "other.bin", file);
         },
         kOpenDriveFailed, 2,
         [](const fs::path& root) {
             const fs::path file = root / WorkName(0) / (WorkName(0) + ".tmp");
             EXPECT_EQ(devicetest::ReadFileBytes(file), "the user's own");
         }},
        {"the test file removed",
         false,
         {},
         [](const fs::path& file) { fs::remove(file); },
         kOpenDriveFailed,
         2,
         [](const fs::path&) {}},
        {"the work folder swapped for a link to a host folder",
         true,
         {},
         [&](const fs::path& file) {
             const fs::path folder = file.parent_path();
             fs::rename(folder, folder.string() + ".moved");
             fs::create_directory_symlink(host.folder(), folder);
         },
         kOpenDriveFailed,
         2,
         [&](const fs::path& root) {
             EXPECT_EQ(fs::read_symlink(root / WorkName(0)), host.folder());
         }},
        {"the work folder swapped for another folder",
         false,
         {},
         [](const fs::path& file) {
             const fs::path folder = file.parent_path();
             fs::rename(folder, folder.string() + ".moved");
             fs::create_directory(folder);
         },
         kOpenDriveFailed,
         2,
         [](const fs::path& root) { EXPECT_TRUE(fs::is_directory(root / WorkName(0))); }},
        {"entries at every name the work folder could take",
         false,
         [&](const fs::path& root) {
             for (int n = 0; n < 16; ++n) {
                 const fs::path at = root / WorkName(n);
                 if (::symlink(host.folder().c_str(), at.c_str()) != 0) fs::create_directory(at);
             }
         },
         {},
         kOpenDriveFailed,
         0,
         [&](const fs::path& root) {
             for (int n = 0; n < 16; ++n) {
                 const fs::path at = root / WorkName(n);
                 EXPECT_TRUE(fs::is_symlink(at) || fs::is_empty(at)) << at;
             }
             EXPECT_FALSE(fs::exists(root / WorkName(16)));
         }},
        {"an entry at the first name the work folder could take",
         false,
         [&](const fs::path& root) {
             const fs::path at = root / WorkName(0);
             if (::symlink(host.folder().c_str(), at.c_str()) != 0) fs::create_directory(at);
         },
         {},
         kDeviceOk,
         8,
         [&](const fs::path& root) {
             // The test ran in the next name and took its folder away.
             EXPECT_EQ(UserVolumes::Names({"", root}), std::vector<std::string>{WorkName(0)});
         }},
    };
    for (const UserVolume& v : volumes_->all()) {
        for (const Row& row : rows) {
            if (row.links && !v.links) continue;
            SCOPED_TRACE(v.name + ": " + row.what);
            UserVolumes::Empty(v);
            if (row.plant) row.plant(v.root);
            auto program = std::make_unique<FakeProgram>(std::vector<double>{});
            FakeProgram& runs = *program;
            runs.onRun = [&](const SpeedRun& run) {
                if (runs.runs.size() == 2 && row.duringSecondRun) row.duringSecondRun(run.file);
            };
            DiskMark mark;
            mark.SetProgram(std::move(program));
            mark.SetSleeper([](std::chrono::milliseconds) {});
            mark.SetTickClock([] { return kTick; });
            mark.SetFileMiB(1);
            mark.SetSpaceProbe(devicetest::RoomFor(8 << 20));
            SpeedTestSettings s;
            s.seqReadQueueDepth = s.seqWriteQueueDepth = s.randReadQueueDepth =
                s.randWriteQueueDepth = 1;
            s.seqReadThreads = s.seqWriteThreads = s.randReadThreads = s.randWriteThreads = 1;
            s.runs = 2;
            mark.SetParameters(1, v.root.string(), s, {}, 0);
            mark.Start();
            EXPECT_EQ(mark.GetResultCode(), row.code) << mark.LastMessage();
            EXPECT_EQ(runs.runs.size(), row.runs);
            row.check(v.root);
            EXPECT_TRUE(host.Untouched());
        }
        UserVolumes::Empty(v);
    }
}

// The quick scan of the device library with its files swapped and their
// names taken (CheckScanSwaps).
TEST_F(VolumeFiles, TheSurfaceScanReadsAndRemovesOnlyItsOwnFiles) {
    std::string leftover(kScanBlockBytes, '\0');
    FillScanPattern(reinterpret_cast<uint8_t*>(leftover.data()), leftover.size(), 0);
    devicetest::CheckScanSwaps(*volumes_, leftover, kScanVerifyFailed,
                               [](const fs::path& root, const std::function<void()>& beforeVerify) {
                                   ScanTask task;
                                   int64_t now = 0;
                                   int pauses = 0;
                                   task.SetClock([&] { return now / 1000; });
                                   task.SetSleeper([&](std::chrono::milliseconds d) {
                                       now += d.count();
                                       if (d.count() == 500 && ++pauses == 2) beforeVerify();
                                   });
                                   task.SetSpaceProbe(devicetest::RoomFor(2 << 20));
                                   task.Setup(0, root.string(), nullptr, nullptr);
                                   uint64_t bad = 0;
                                   uint32_t a161 = 0;
                                   task.Run(&bad, &a161);
                                   return task.Result();
                               });
}

}  // namespace

}  // namespace sealcore
