// The files the speed test and the surface scan write on a drive's volume,
// with links planted and files swapped under them, on a simulated drive's
// volume and on the file systems users have (user_volumes.h): nothing is
// ever written, read or removed through a link, a test whose file was
// swapped fails, and the host's files stay as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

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

struct SpeedTestEnd {
    int code;
    std::string message;
};

// A speed test of 1 MiB on root with program; its work folder takes the
// names WorkName(0), WorkName(1), ...
SpeedTestEnd RunSpeedTest(const fs::path& root, std::unique_ptr<SpeedProgram> program) {
    DiskMark mark;
    mark.SetProgram(std::move(program));
    mark.SetSleeper([](std::chrono::milliseconds) {});
    mark.SetTickClock([] { return kTick; });
    mark.SetFileMiB(1);
    mark.SetSpaceProbe(devicetest::RoomFor(8 << 20));
    SpeedTestSettings s;
    s.seqReadQueueDepth = s.seqWriteQueueDepth = s.randReadQueueDepth = s.randWriteQueueDepth = 1;
    s.seqReadThreads = s.seqWriteThreads = s.randReadThreads = s.randWriteThreads = 1;
    s.runs = 2;
    mark.SetParameters(1, root.string(), s, {}, 0);
    mark.Start();
    return {mark.GetResultCode(), mark.LastMessage()};
}

// Every entry under folder (links not followed), by relative path, with its
// kind and permission bits.
std::vector<std::string> Tree(const fs::path& folder) {
    std::vector<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const fs::file_status st = e.symlink_status();
        entries.push_back(fs::relative(e.path(), folder).string() + " " +
                          std::to_string(int(st.type())) + " " +
                          std::to_string(int(st.permissions())));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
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
    // A link to the host, or where links are not held a folder with a file
    // of the user's: nothing an earlier test could have left.
    const auto plantSomeoneElses = [&](const fs::path& at) {
        if (::symlink(host.folder().c_str(), at.c_str()) == 0) return;
        fs::create_directory(at);
        std::ofstream(at / "notes.txt") << "the user's own";
    };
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
             for (int n = 0; n < 16; ++n) plantSomeoneElses(root / WorkName(n));
         },
         {},
         kOpenDriveFailed,
         0,
         [&](const fs::path& root) {
             for (int n = 0; n < 16; ++n) {
                 const fs::path at = root / WorkName(n);
                 EXPECT_TRUE(fs::is_symlink(at) || fs::exists(at / "notes.txt")) << at;
             }
             EXPECT_FALSE(fs::exists(root / WorkName(16)));
         }},
        {"an entry at the first name the work folder could take",
         false,
         [&](const fs::path& root) { plantSomeoneElses(root / WorkName(0)); },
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
            size_t runs = 0;
            program->onRun = [&](const SpeedRun& run) {
                if (++runs == 2 && row.duringSecondRun) row.duringSecondRun(run.file);
            };
            const SpeedTestEnd end = RunSpeedTest(v.root, std::move(program));
            EXPECT_EQ(end.code, row.code) << end.message;
            EXPECT_EQ(runs, row.runs);
            row.check(v.root);
            EXPECT_TRUE(host.Untouched());
        }
        UserVolumes::Empty(v);
    }
}

// A killed test's work folder and file, made as a test makes them, on the
// file systems users have: removed where the file system shows them ours and
// owner-only (FAT's driver shows every entry so), and kept where it shows
// every entry open to all (exFAT and NTFS through their drivers), as a
// user's folder of the same shape would be.
TEST_F(VolumeFiles, AKilledTestsWorkFolderGoesWhereItsFileSystemShowsItATests) {
    const std::map<std::string, bool> removed = {
        {"simulated", true}, {"ext4", true}, {"FAT32", true}, {"exFAT", false}, {"NTFS", false}};
    const std::string left = "CrystalDiskMark0012ABCD";
    for (const UserVolume& v : volumes_->all()) {
        SCOPED_TRACE(v.name);
        UserVolumes::Empty(v);
        ASSERT_EQ(::mkdir((v.root / left).c_str(), 0700), 0);
        const int fd = ::open((v.root / left / "CrystalDiskMark0012ABCE.tmp").c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "data", 4), 4);
        ::close(fd);
        const SpeedTestEnd end =
            RunSpeedTest(v.root, std::make_unique<FakeProgram>(std::vector<double>{}));
        EXPECT_EQ(end.code, kDeviceOk) << end.message;
        ASSERT_EQ(removed.count(v.name), 1u);
        EXPECT_EQ(UserVolumes::Names(v),
                  removed.at(v.name) ? std::vector<std::string>{} : std::vector<std::string>{left});
        UserVolumes::Empty(v);
    }
}

// A simulated drive's volume, the speed test's lines kept off the output.
class SpeedTestLeftovers : public bridgetest::SimScene {
  protected:
    void SetUp() override {
        create("a");
        root = open("a")->mountPoint();
        log_ = std::tmpfile();
        previousLog_ = SetFormatLogStream(log_);
    }
    void TearDown() override {
        SetFormatLogStream(previousLog_);
        std::fclose(log_);
    }

    fs::path root;

  private:
    std::FILE* log_ = nullptr;
    std::FILE* previousLog_ = nullptr;
};

// The work folders earlier tests left (their program was killed) are
// removed by the next test, only those that can be nothing else: a folder of
// ours, no link, owner-only, empty or holding its test file alone, a regular
// file of ours, owner-only, with no other name. Anything else stays as it was.
TEST_F(SpeedTestLeftovers, AnEarlierTestsWorkFolderIsRemovedAndNothingElse) {
    const devicetest::HostSide host;
    const TestFolder elsewhere;  // a folder of the host a link may lead to
    const std::string left = "CrystalDiskMark0012ABCD";
    const std::string file = "CrystalDiskMark0012ABCE.tmp";
    const auto folder = [](const fs::path& at, int mode = 0700) {
        fs::create_directory(at);
        fs::permissions(at, fs::perms(mode));
    };
    const auto testFile = [](const fs::path& at, int mode = 0600) {
        std::ofstream(at) << std::string(4096, 'x');
        fs::permissions(at, fs::perms(mode));
    };
    // A folder and a file as a test makes them.
    const auto leftover = [&](const fs::path& at, const std::string& fileName) {
        folder(at);
        testFile(at / fileName);
    };
    struct Row {
        const char* what;
        bool removed;
        std::function<void()> plant;
        bool needsRoot;  // to give it another owner
    } rows[] = {
        {"a test's folder and file", true, [&] { leftover(root / left, file); }, false},
        {"a test's folder before its file was made", true, [&] { folder(root / left); }, false},
        {"two tests' folders", true,
         [&] {
             leftover(root / left, file);
             leftover(root / "CrystalDiskMark00000001", "CrystalDiskMarkFFFFFFFF.tmp");
         },
         false},
        {"a folder others may read", false,
         [&] {
             leftover(root / left, file);
             fs::permissions(root / left, fs::perms(0755));
         },
         false},
        {"a file others may read", false,
         [&] {
             leftover(root / left, file);
             fs::permissions(root / left / file, fs::perms(0644));
         },
         false},
        {"a file with a second name", false,
         [&] {
             leftover(root / left, file);
             fs::create_hard_link(root / left / file, root / "kept.bin");
         },
         false},
        {"a link at the file's name", false,
         [&] {
             folder(root / left);
             fs::create_symlink(host.file(), root / left / file);
         },
         false},
        {"a folder at the file's name", false,
         [&] {
             folder(root / left);
             folder(root / left / file);
         },
         false},
        {"a FIFO at the file's name", false,
         [&] {
             folder(root / left);
             ASSERT_EQ(::mkfifo((root / left / file).c_str(), 0600), 0);
         },
         false},
        {"a second file beside the test file", false,
         [&] {
             leftover(root / left, file);
             testFile(root / left / "notes.txt");
         },
         false},
        {"a file of another name", false, [&] { leftover(root / left, "notes.txt"); }, false},
        {"a link at the folder's name", false,
         [&] {
             leftover(elsewhere.path() / left, file);
             fs::create_directory_symlink(elsewhere.path() / left, root / left);
         },
         false},
        {"lower-case digits in the folder's name", false,
         [&] { leftover(root / "CrystalDiskMark0012abcd", file); }, false},
        {"seven digits in the folder's name", false,
         [&] { leftover(root / "CrystalDiskMark012ABCD", file); }, false},
        {"nine digits in the folder's name", false,
         [&] { leftover(root / "CrystalDiskMark00012ABCD", file); }, false},
        {"another folder name", false, [&] { leftover(root / "CrystalDiskMarx0012ABCD", file); },
         false},
        {"lower-case digits in the file's name", false,
         [&] { leftover(root / left, "CrystalDiskMark0012abce.tmp"); }, false},
        {"another user's folder", false,
         [&] {
             leftover(root / left, file);
             ASSERT_EQ(::lchown((root / left).c_str(), 4242, 4242), 0);
         },
         true},
        {"another user's file", false,
         [&] {
             leftover(root / left, file);
             ASSERT_EQ(::lchown((root / left / file).c_str(), 4242, 4242), 0);
         },
         true},
    };
    for (const Row& row : rows) {
        if (row.needsRoot && ::geteuid() != 0) continue;
        SCOPED_TRACE(row.what);
        for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(elsewhere.path())) fs::remove_all(e.path());
        row.plant();
        const std::vector<std::string> before = Tree(root);
        const std::vector<std::string> beforeElsewhere = Tree(elsewhere.path());
        const SpeedTestEnd end =
            RunSpeedTest(root, std::make_unique<FakeProgram>(std::vector<double>{}));
        EXPECT_EQ(end.code, kDeviceOk) << end.message;
        EXPECT_EQ(Tree(root), row.removed ? std::vector<std::string>{} : before);
        EXPECT_EQ(Tree(elsewhere.path()), beforeElsewhere);
        EXPECT_TRUE(host.Untouched());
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
