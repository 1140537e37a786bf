// The older surface scan on a simulated drive's mounted volume (its files,
// their pattern, the status map, stops, files of others left alone) and the
// migration of one simulated disk onto another.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "device/tests/user_volumes.h"
#include "operation_scene.h"
#include "operations/scan_task.h"

namespace fs = std::filesystem;
using namespace glimora;

namespace {

constexpr uint64_t kMiB = 1ull << 20;

// The pattern's first sector at a byte offset of the whole scan, computed
// here from its rule: 64 little-endian words, seed first, then x 15 + 17.
std::string OracleSector(uint64_t seed) {
    std::string sector(512, '\0');
    uint64_t word = seed;
    for (int i = 0; i < 64; ++i) {
        for (int b = 0; b < 8; ++b) sector[8 * i + b] = char(uint8_t(word >> (8 * b)));
        word = word * 15 + 17;
    }
    return sector;
}

std::string Head(const fs::path& file, uint64_t at = 0) {
    std::ifstream in(file, std::ios::binary);
    std::string sector(512, '\0');
    in.seekg(std::streamoff(at));
    in.read(sector.data(), 512);
    return sector;
}

std::set<std::string> ScanFiles(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() == ".scan") names.insert(e.path().filename().string());
    }
    return names;
}

struct Report {
    int done;
    std::vector<uint8_t> map;
    int filled;
};

}  // namespace

class ScanScene : public glimoratest::OperationScene {
  protected:
    ScanScene() {
        create("volume");
        root = open("volume")->mountPoint();
        task.SetSleeper([](std::chrono::milliseconds) {});
        task.SetFileBytes(2 * kMiB);
    }

    void FreeBytes(uint64_t bytes) {
        task.SetSpaceProbe([bytes](const platform::Folder&) {
            platform::FileSystemSpace space;
            space.availableBytes = bytes;
            space.sectorSize = 512;
            return platform::Result<platform::FileSystemSpace>::of(space);
        });
    }

    // Setup and Run with the reports kept; during hits every report first.
    bool Scan(int mode, std::function<void(const Report&)> during = {}) {
        task.Setup(mode, root.string(),
                   [&, during](int total, int done, const unsigned char* map, int filled) {
                       EXPECT_EQ(total, 100);
                       Report r{done, std::vector<uint8_t>(map, map + ScanTask::kMapCells), filled};
                       if (during) during(r);
                       reports.push_back(std::move(r));
                   });
        status.assign(ScanTask::kMaxFiles, 0xFF);
        return task.Run(status.data()).ok();
    }

    fs::path root;
    ScanTask task;
    std::vector<Report> reports;
    std::vector<uint8_t> status;
};

TEST_F(ScanScene, WritesPatternFilesVerifiesThemAndRemovesOnlyItsOwn) {
    // A file of someone else's under a scan name, one an interrupted scan
    // left behind, and another file of the volume.
    std::ofstream(root / "2.scan") << "the user's own file";
    { std::ofstream(root / "1.scan", std::ios::binary) << OracleSector(0); }
    std::ofstream(root / "notes.txt") << "kept";
    FreeBytes(5 * kMiB);

    std::map<std::string, std::string> heads;
    ASSERT_TRUE(Scan(1, [&](const Report& r) {
        if (r.done == 60 && heads.empty()) {
            for (const auto& name : ScanFiles(root)) heads[name] = Head(root / name);
            heads["3.scan@1MiB"] = Head(root / "3.scan", kMiB);
        }
    }));
    EXPECT_EQ(task.Result(), 0);

    // Files 1, 3 and 4 (2 is not ours): 2, 2 and 1 MiB, each sector seeded
    // with its offset in the whole scan.
    ASSERT_EQ(heads.size(), 5u);
    EXPECT_EQ(heads["1.scan"], OracleSector(0));
    EXPECT_EQ(heads["3.scan"], OracleSector(4 * kMiB));
    EXPECT_EQ(heads["3.scan@1MiB"], OracleSector(5 * kMiB));
    EXPECT_EQ(heads["4.scan"], OracleSector(6 * kMiB));
    EXPECT_EQ(heads["2.scan"].substr(0, 19), "the user's own file");

    EXPECT_EQ(ScanFiles(root), (std::set<std::string>{"2.scan"}));
    EXPECT_TRUE(fs::exists(root / "notes.txt"));
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[1], 0xFF);
    EXPECT_EQ(status[2], 0);
    EXPECT_EQ(status[3], 0);

    ASSERT_FALSE(reports.empty());
    int last = 0;
    for (const auto& r : reports) {
        EXPECT_GE(r.done, last);
        EXPECT_LE(r.done, 100);
        last = r.done;
    }
    const Report& end = reports.back();
    EXPECT_EQ(end.done, 100);
    EXPECT_EQ(end.filled, ScanTask::kMapCells);
    EXPECT_TRUE(std::all_of(end.map.begin(), end.map.end(), [](uint8_t c) { return c == 0; }));
    // Mode 1 fills the map file by file: while the second file is read, the
    // first file's share of the cells.
    const auto second = std::find_if(reports.begin(), reports.end(),
                                     [](const Report& r) { return r.filled == 1408 / 3; });
    ASSERT_NE(second, reports.end());
    EXPECT_EQ(std::count(second->map.begin(), second->map.end(), 0xFF), 1408 - 1408 / 3);
}

// The test files are the scan's own: owner-only, as the speed test's file.
TEST_F(ScanScene, TestFilesAreOwnerOnly) {
    FreeBytes(3 * kMiB);
    std::vector<fs::perms> modes;
    ASSERT_TRUE(Scan(1, [&](const Report& r) {
        if (r.done != 60 || !modes.empty()) return;
        for (const auto& name : ScanFiles(root))
            modes.push_back(fs::status(root / name).permissions());
    }));
    EXPECT_EQ(modes, std::vector<fs::perms>(2, fs::perms::owner_read | fs::perms::owner_write));
}

TEST_F(ScanScene, CorruptedSecondFileMarksItsCellsBad) {
    FreeBytes(6 * kMiB);
    bool corrupted = false;
    EXPECT_FALSE(Scan(1, [&](const Report& r) {
        if (r.done == 60 && !corrupted) {
            std::fstream f(root / "2.scan", std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(std::streamoff(kMiB + 100));
            f.put('\x5A');
            corrupted = true;
        }
    }));
    EXPECT_EQ(task.Result(), 200119);
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[1], 1);
    EXPECT_EQ(status[2], 0);
    const Report& end = reports.back();
    ASSERT_EQ(end.filled, ScanTask::kMapCells);
    for (int c = 0; c < ScanTask::kMapCells; ++c) {
        const int expected = c >= 469 && c < 938 ? 1 : 0;
        ASSERT_EQ(end.map[c], expected) << c;
    }
    EXPECT_TRUE(ScanFiles(root).empty()) << "the bad file is removed too";
}

TEST_F(ScanScene, StopsRefusalsAndFailuresLeaveNoFiles) {
    struct Case {
        const char* name;
        uint64_t free;
        int stopAt;  // stop at the first report at or above it; -1 never
        int code;
    };
    const Case cases[] = {
        {"stop while writing", 8 * kMiB, 1, 100101},
        {"stop while verifying", 8 * kMiB, 61, 100101},
        {"no room", 100, -1, 200128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        FreeBytes(c.free);
        EXPECT_FALSE(Scan(1, [&](const Report& r) {
            if (c.stopAt >= 0 && r.done >= c.stopAt) task.Stop();
        }));
        EXPECT_EQ(task.Result(), c.code);
        EXPECT_FALSE(task.IsRunning());
        EXPECT_TRUE(ScanFiles(root).empty());
        for (const auto& r : reports) EXPECT_LT(r.done, 100);
    }
}

// A small simulated drive, its space as the drive tells it (no probe set): a
// scan of all the free space, and one without a limit, fill the volume and
// no more, end at the first write the volume refuses, and leave it as found.
TEST_F(ScanScene, AScanOnASmallDriveWritesNoMoreThanTheDriveHolds) {
    drivesim::DriveSpec small;
    small.capacityBytes = 24 * kMiB;  // a 23 MiB volume, its tables take 16
    create("small", small);
    root = open("small")->mountPoint();
    const auto before = platform::fileSystemSpace(root);
    ASSERT_TRUE(before);
    ASSERT_LT(before.value.availableBytes, 8 * kMiB);
    task.SetSpaceProbe(
        [](const platform::Folder& target) { return platform::fileSystemSpace(target); });
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        reports.clear();
        uint64_t scanned = 0;
        ASSERT_TRUE(Scan(mode, [&](const Report& r) {
            if (r.done != 60 || scanned) return;
            for (const auto& name : ScanFiles(root)) scanned += fs::file_size(root / name);
        }));
        EXPECT_EQ(task.Result(), 0);
        EXPECT_LE(scanned, before.value.availableBytes);
        EXPECT_GT(scanned + 2 * kMiB, before.value.availableBytes);
        EXPECT_TRUE(ScanFiles(root).empty());
        EXPECT_EQ(platform::fileSystemSpace(root).value.availableBytes,
                  before.value.availableBytes);
    }
}

// Its files swapped for links and other files, and their names taken, on the
// simulated drive's volume and on the file systems users have: the scan
// reads and removes only its own files, and one swapped by its verification
// fails it (200119).
TEST_F(ScanScene, ReadsAndRemovesOnlyItsOwnFilesOnEveryVolume) {
    const devicetest::UserVolumes volumes(root);
    devicetest::CheckScanSwaps(
        volumes, OracleSector(0), 200119,
        [](const fs::path& target, const std::function<void()>& beforeVerify) {
            ScanTask scan;
            int pauses = 0;
            scan.SetSleeper([&](std::chrono::milliseconds d) {
                if (d.count() == 500 && ++pauses == 2) beforeVerify();
            });
            scan.SetFileBytes(kMiB);
            scan.SetSpaceProbe(devicetest::RoomFor(2 * kMiB));
            scan.Setup(0, target.string(), {});
            std::vector<uint8_t> status(ScanTask::kMaxFiles, 0xFF);
            scan.Run(status.data());
            return scan.Result();
        });
}

class MigrationScene : public glimoratest::OperationScene {
  protected:
    std::unique_ptr<glimora::DeviceEntry> Disk(const std::string& name, uint64_t mib,
                                               bool system = false) {
        auto spec = glimoratest::ControllerDrive(false, "1", "MG" + name);
        spec.capacityBytes = mib * kMiB;
        spec.systemDisk = system;
        return Entry(create(name, spec), sealcore::kPathSat);
    }

    ScanTask task;
};

TEST_F(MigrationScene, CopiesEverySectorOntoABiggerDisk) {
    auto source = Disk("src", 16);
    auto target = Disk("tgt", 32);
    PutBytes("src", 0, "boot sector of the source");
    PutBytes("src", 7 * kMiB + 12345, "middle");
    PutBytes("src", 16 * kMiB - 512, "last sector");
    PutBytes("tgt", 24 * kMiB, "beyond the copy");

    std::vector<int> progress;
    EXPECT_TRUE(task.MigrateDisk(*source, *target, [&](int total, int done) {
        EXPECT_EQ(total, 100);
        progress.push_back(done);
    }));
    EXPECT_EQ(task.Result(), 0);
    EXPECT_FALSE(task.IsRunning());
    EXPECT_EQ(Bytes("tgt", 0, 16 * kMiB), Bytes("src", 0, 16 * kMiB));
    EXPECT_EQ(Bytes("tgt", 24 * kMiB, 15), "beyond the copy");
    ASSERT_EQ(progress.size(), 16u);  // one chunk in 16 moves the percent each time
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
}

TEST_F(MigrationScene, RefusalsAndFailuresWriteNothingOrSayWhy) {
    auto source = Disk("src", 32);
    auto smaller = Disk("small", 16);
    auto system = Disk("sys", 64, true);
    auto bigger = Disk("big", 64);
    PutBytes("src", 20 * kMiB, "source data");
    for (const char* name : {"small", "sys", "big"}) PutBytes(name, 0, "target's own");

    EXPECT_FALSE(task.MigrateDisk(*source, *smaller, {}));
    EXPECT_EQ(task.Result(), 200122);
    EXPECT_FALSE(task.MigrateDisk(*source, *system, {}));
    EXPECT_EQ(task.Result(), 200125);
    EXPECT_EQ(Bytes("small", 0, 12), "target's own");
    EXPECT_EQ(Bytes("sys", 0, 12), "target's own");

    // The target's partition tables cannot be wiped: nothing is copied.
    drivesim::Fault fault;
    fault.kind = "write";
    fault.failCount = 1;
    ASSERT_TRUE(open("big")->addFault(fault));
    EXPECT_FALSE(task.MigrateDisk(*source, *bigger, {}));
    EXPECT_EQ(task.Result(), 200123);
    EXPECT_NE(Bytes("big", 20 * kMiB, 11), "source data");

    // The source cannot be read.
    fault.kind = "read";
    ASSERT_TRUE(open("src")->addFault(fault));
    EXPECT_FALSE(task.MigrateDisk(*source, *bigger, {}));
    EXPECT_EQ(task.Result(), 200124);

    // A stop ends the copy at the next chunk.
    std::vector<int> progress;
    EXPECT_FALSE(task.MigrateDisk(*source, *bigger, [&](int, int done) {
        progress.push_back(done);
        if (done >= 25) task.Stop();
    }));
    EXPECT_EQ(task.Result(), 100101);
    EXPECT_FALSE(task.IsRunning());
    ASSERT_FALSE(progress.empty());
    EXPECT_LT(progress.back(), 50);
    EXPECT_NE(Bytes("big", 20 * kMiB, 11), "source data");
}

// The stop lands while the target's serial is being read, before any copying.
TEST_F(MigrationScene, AStopWhileTheDisksAreCheckedEndsItBeforeTheTargetIsTouched) {
    auto source = Disk("src", 16);
    auto target = Disk("tgt", 32);
    PutBytes("src", 0, "source data");
    PutBytes("tgt", 0, "target's own");
    drivesim::Fault slow;
    slow.kind = "identify";
    slow.delayMs = 1;
    slow.delayCount = 1;
    ASSERT_TRUE(open("tgt")->addFault(slow));
    drivesim::setDefaultSleeper([&](std::chrono::milliseconds) { task.Stop(); });
    struct Restore {
        ~Restore() { drivesim::setDefaultSleeper({}); }
    } restore;

    EXPECT_FALSE(task.MigrateDisk(*source, *target, [](int, int) { ADD_FAILURE(); }));
    EXPECT_EQ(task.Result(), 100101);
    EXPECT_FALSE(task.IsRunning());
    EXPECT_EQ(Bytes("tgt", 0, 12), "target's own");
}

// A drive pulled and another plugged in takes the listed number while the
// table still names the old one; a disk is never copied onto itself.
TEST_F(MigrationScene, AnotherDriveUnderAListedNumberOrTheSourceItselfIsNeverWritten) {
    auto source = Disk("src", 16);
    auto target = Disk("tgt", 32);
    PutBytes("src", 0, "source data");
    PutBytes("tgt", 0, "target's own");

    EXPECT_FALSE(task.MigrateDisk(*source, *source, {}));
    EXPECT_EQ(task.Result(), 200121);
    EXPECT_EQ(Bytes("src", 0, 11), "source data");

    struct Case {
        const char* swapped;
        int code;
    } cases[] = {{"tgt", 200121}, {"src", 200120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.swapped);
        const bool src = std::string(c.swapped) == "src";
        const int number = (src ? source : target)->physicalNumber;
        ASSERT_TRUE(drivesim::removeDrive(root(), c.swapped));
        auto spec = glimoratest::ControllerDrive(false, "1", "MGnewcomer");
        spec.capacityBytes = (src ? 16 : 32) * kMiB;
        ASSERT_EQ(create("newcomer", spec), number);
        PutBytes("newcomer", 0, "newcomer's own");
        EXPECT_FALSE(task.MigrateDisk(*source, *target, {}));
        EXPECT_EQ(task.Result(), c.code);
        EXPECT_EQ(Bytes("newcomer", 0, 14), "newcomer's own");
        if (!src) {
            EXPECT_EQ(Bytes("src", 0, 11), "source data");
        }
        ASSERT_TRUE(drivesim::removeDrive(root(), "newcomer"));
        auto back = glimoratest::ControllerDrive(false, "1", "MG" + std::string(c.swapped));
        back.capacityBytes = (src ? 16 : 32) * kMiB;
        ASSERT_EQ(create(c.swapped, back), number);
        PutBytes(c.swapped, 0, src ? "source data" : "target's own");
    }
    // The listed drives back under their numbers: the copy goes through.
    EXPECT_TRUE(task.MigrateDisk(*source, *target, {}));
    EXPECT_EQ(Bytes("tgt", 0, 11), "source data");
}
