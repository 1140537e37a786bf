// Backups of files larger than the target's file system holds: FAT32 takes
// files of at most 4 GiB - 1, and fusefat (the FAT32 driver here) of at most
// 2 GiB, past which it refuses a write as it refuses one onto a full volume.
// Such a file is passed over before any of it is written and named with its
// reason, and the files after it are backed up; exFAT takes it. The files are
// sparse, so nothing but a few bytes moves where the target keeps holes.
// And files larger than the room left on the drive: the backup ends there
// and says the drive is full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/value.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge_sim_scene.h"
#include "device/report/device_errors.h"
#include "device/report/device_result.h"
#include "device/service/disk_magican.h"
#include "device_test_support.h"
#include "testsupport/mounted_image.h"

namespace sealcore {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kGiB = uint64_t{1} << 30;

// The first bytes of a file, at most limit.
std::string textOf(const fs::path& p, size_t limit = 64) {
    std::ifstream in(p, std::ios::binary);
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// A file of size bytes whose data is its first few bytes: the rest is a hole.
void writeSparse(const fs::path& p, uint64_t size) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::write(fd, "head", 4), 4);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

uint64_t inodeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

class BackupLargeFiles : public bridgetest::SimScene {};

TEST_F(BackupLargeFiles, AFileTheTargetCannotHoldIsPassedOverAndTheRestIsBackedUp) {
    enum Target { SimulatedFat32, SimulatedExfat, Fusefat };
    struct Case {
        const char* name;
        Target target;
        uint64_t size;
        bool copied;
    };
    const Case cases[] = {
        {"FAT32, 4 GiB - 1", SimulatedFat32, 4 * kGiB - 1, true},
        {"FAT32, 4 GiB", SimulatedFat32, 4 * kGiB, false},
        {"FAT32, 4 GiB + 1", SimulatedFat32, 4 * kGiB + 1, false},
        {"exFAT, 4 GiB + 1", SimulatedExfat, 4 * kGiB + 1, true},
        {"fusefat, 4 GiB", Fusefat, 4 * kGiB, false},
        {"fusefat, 4 GiB + 1", Fusefat, 4 * kGiB + 1, false},
        {"fusefat, 2 GiB + 1", Fusefat, 2 * kGiB + 1, false},
        // fusefat makes no file longer by truncating it: the hole is written.
        {"fusefat, 1 MiB ending in a hole", Fusefat, 1 << 20, true},
    };
    int drives = 0;
    // Each row to its end, also when one before it fails.
    const auto check = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        TestFolder data;
        std::unique_ptr<MountedImage> mounted;
        fs::path volume;
        if (c.target == Fusefat) {
            fs::create_directories(data.path() / "image");
            mounted = std::make_unique<MountedImage>(ImageFileSystem::Fat32, data.path() / "image");
            ASSERT_TRUE(mounted->mounted()) << mounted->whyNot();
            volume = mounted->root();
        } else {
            drivesim::DriveSpec spec;
            spec.fileSystem = c.target == SimulatedFat32 ? "vfat" : "exfat";
            const std::string name = "d" + std::to_string(drives++);
            create(name, spec);
            volume = open(name)->mountPoint();
        }
        // The large file is the one of the lowest inode, so the walk (in
        // inode order) meets the others after it.
        const fs::path source = data.path() / "Images";
        fs::create_directories(source);
        const std::map<std::string, std::string> small = {
            {"after.txt", "after"}, {"notes.txt", "notes"}, {"later.txt", "later"}};
        for (const auto& [name, text] : small) std::ofstream(source / name) << "";
        std::ofstream(source / "first") << "";
        std::string first = "first";
        for (const auto& [name, text] : small)
            if (inodeOf(source / name) < inodeOf(source / first)) first = name;
        fs::rename(source / first, source / "disk.img");
        if (first != "first") fs::rename(source / "first", source / first);
        writeSparse(source / "disk.img", c.size);
        for (const auto& [name, text] : small) std::ofstream(source / name) << text;

        Json::Value item(Json::objectValue);
        item["source"] = source.string();
        item["target"] = volume.string();
        item["ID"] = 1;
        Json::Value list(Json::arrayValue);
        list.append(item);
        DiskMagican magican;
        const std::string text = magican.autoBackupFiles(StyledJson(list), {});
        const Json::Value out = devicetest::ParseJson(text);
        ASSERT_EQ(out.size(), 1u) << text;

        const fs::path copy = volume / "Images";
        for (const auto& [name, content] : small) EXPECT_EQ(textOf(copy / name), content) << name;
        if (c.copied) {
            EXPECT_EQ(out[0]["status"].asInt(), kDeviceOk) << text;
            EXPECT_EQ(fs::file_size(copy / "disk.img"), c.size);
            EXPECT_EQ(textOf(copy / "disk.img", 4), "head");
        } else {
            EXPECT_EQ(out[0]["status"].asInt(), kBackupSyncFailed) << text;
            EXPECT_EQ(out[0]["failedCount"].asInt(), 1) << text;
            ASSERT_EQ(out[0]["failed"].size(), 1u) << text;
            EXPECT_EQ(out[0]["failed"][0]["path"].asString(), (source / "disk.img").string());
            EXPECT_EQ(out[0]["failed"][0]["reason"].asString(), "too large for this file system");
            // Nothing of it was written, not even a temporary copy.
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(copy)) names.push_back(e.path().filename());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"after.txt", "later.txt", "notes.txt"}));
        }
    };
    for (const Case& c : cases) check(c);
}

// Small real volumes of each file system fill during a backup. The copy
// ends at the file that does not fit, named with the reason the page shows
// ("the drive is full..."); the copy of it that a backup made before stays
// as it was, and nothing half written is left. fusefat refuses writes to a
// full volume (EPERM) and tells no free space: it is full there too.
TEST_F(BackupLargeFiles, AFullDriveIsSaidAndTheLastGoodCopiesStay) {
    const struct {
        ImageFileSystem kind;
        int megabytes;
    } volumes[] = {
        {ImageFileSystem::ExFat, 8},
        {ImageFileSystem::Ntfs, 8},
        {ImageFileSystem::Fat32, 34},  // FAT32 needs 65,525 clusters
        {ImageFileSystem::Ext4, 8},
    };
    for (const auto& v : volumes) {
        SCOPED_TRACE(imageFileSystemName(v.kind));
        TestFolder data;
        fs::create_directories(data.path() / "image");
        MountedImage mounted(v.kind, data.path() / "image", v.megabytes);
        ASSERT_TRUE(mounted.mounted()) << mounted.whyNot();
        const fs::path source = data.path() / "Work";
        fs::create_directories(source / "docs");
        std::ofstream(source / "big.bin") << std::string(1 << 20, 'o');
        std::ofstream(source / "docs" / "notes.txt") << "notes";

        Json::Value item(Json::objectValue);
        item["source"] = source.string();
        item["target"] = mounted.root().string();
        item["ID"] = 1;
        Json::Value list(Json::arrayValue);
        list.append(item);
        DiskMagican magican;
        std::string text = magican.autoBackupFiles(StyledJson(list), {});
        ASSERT_EQ(devicetest::ParseJson(text)[0]["status"].asInt(), kDeviceOk) << text;

        // Grown past what the volume holds, with data (holes would take no room).
        std::ofstream(source / "big.bin") << std::string((v.megabytes + 1) << 20, 'n');
        std::ofstream(source / "docs" / "notes.txt") << "notes, changed";
        text = magican.autoBackupFiles(StyledJson(list), {});
        const Json::Value out = devicetest::ParseJson(text);
        ASSERT_EQ(out.size(), 1u) << text;
        EXPECT_EQ(out[0]["status"].asInt(), kBackupSyncFailed) << text;
        EXPECT_EQ(out[0]["failedCount"].asInt(), 1) << text;
        ASSERT_EQ(out[0]["failed"].size(), 1u) << text;
        EXPECT_EQ(out[0]["failed"][0]["path"].asString(), (source / "big.bin").string());
        EXPECT_EQ(out[0]["failed"][0]["reason"].asString(),
                  "the drive is full: the backup stopped here, and this and the files after it "
                  "were not backed up");

        ASSERT_TRUE(mounted.remount());
        const fs::path copy = mounted.root() / "Work";
        EXPECT_EQ(fs::file_size(copy / "big.bin"), uint64_t{1} << 20);
        EXPECT_EQ(textOf(copy / "big.bin", 4), "oooo");
        const std::string notes = textOf(copy / "docs" / "notes.txt");
        EXPECT_TRUE(notes == "notes" || notes == "notes, changed") << notes;
        // Of the two files to copy, what the pass did not reach.
        EXPECT_EQ(out[0]["leftCount"].asInt(), notes == "notes" ? 2 : 1) << text;
        for (const auto& e : fs::recursive_directory_iterator(copy))
            EXPECT_EQ(e.path().filename().string().find(".mirror."), std::string::npos) << e.path();
    }
}

}  // namespace

}  // namespace sealcore
