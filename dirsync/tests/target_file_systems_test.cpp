// Backups onto the file systems users back up to, mounted as a desktop mounts
// them: one tree holding every awkward case is backed up by a user who cannot
// read everything, checked by content and last-write time after a remount
// (what the volume holds, not what the driver remembers), and backed up again
// unchanged and after changes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/aio_abi.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dirsync/src/count_memory.h"
#include "dirsync/src/tree_sync.h"
#include "platform/process.h"
#include "settled_folders.h"
#include "testsupport/mounted_image.h"
#include "testsupport/test_folder.h"
#include "testsupport/without_read_override.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kSecond = 1'000'000'000;

std::string contentOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void setTime(const fs::path& p, int64_t mtimeNs) {
    const timespec times[2] = {{mtimeNs / kSecond, mtimeNs % kSecond},
                               {mtimeNs / kSecond, mtimeNs % kSecond}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

void writeFile(const fs::path& p, const std::string& content, int64_t mtimeNs) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    setTime(p, mtimeNs);
}

// The finest step of last-write times each stores as its driver here writes
// them: ntfs-3g 100 ns, exfat-fuse whole seconds, FAT two seconds.
int64_t stepOf(ImageFileSystem kind) {
    switch (kind) {
        case ImageFileSystem::Ntfs:
            return 100;
        case ImageFileSystem::ExFat:
            return kSecond;
        case ImageFileSystem::Fat32:
            return 2 * kSecond;
        case ImageFileSystem::Ext4:
        case ImageFileSystem::Ext2:
            break;
    }
    return 1;
}

// A regular file as read by descriptors, which reach paths of any length.
struct FileSeen {
    std::string content;
    int64_t mtimeNs = 0;
};

void readBelow(int folder, const std::string& prefix, const std::map<std::string, int>& skipped,
               std::map<std::string, FileSeen>& out) {
    DIR* listing = fdopendir(dup(folder));
    ASSERT_NE(listing, nullptr) << prefix;
    std::vector<std::string> names;
    while (dirent* e = readdir(listing)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    for (const std::string& name : names) {
        const std::string rel = prefix.empty() ? name : prefix + "/" + name;
        struct stat st {};
        if (skipped.count(rel) || fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (S_ISDIR(st.st_mode)) {
            readBelow(fd, rel, skipped, out);
        } else if (S_ISREG(st.st_mode)) {
            FileSeen& file = out[rel];
            file.mtimeNs = int64_t{st.st_mtim.tv_sec} * kSecond + st.st_mtim.tv_nsec;
            char buffer[1 << 16];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
                file.content.append(buffer, n);
        }
        close(fd);
    }
}

// Every regular file below root but what lies at or below a skipped path.
std::map<std::string, FileSeen> filesBelow(const fs::path& root,
                                           const std::map<std::string, int>& skipped) {
    std::map<std::string, FileSeen> files;
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << root;
    if (fd >= 0) {
        readBelow(fd, "", skipped, files);
        close(fd);
    }
    return files;
}

// Makes folder/name/name/... (levels deep) and a file at its end, by
// descriptors: the path passes what a path may hold.
void writeDeep(const fs::path& folder, const std::string& name, int levels,
               const std::string& content, int64_t mtimeNs) {
    fs::create_directories(folder);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < levels && fd >= 0; ++level) {
        const std::string part(name.size(), static_cast<char>('a' + level));
        ASSERT_EQ(mkdirat(fd, part.c_str(), 0755), 0);
        const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    const int file = openat(fd, "far.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    close(fd);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    const timespec times[2] = {{mtimeNs / kSecond, mtimeNs % kSecond},
                               {mtimeNs / kSecond, mtimeNs % kSecond}};
    EXPECT_EQ(futimens(file, times), 0);
    close(file);
}

// What one backup run (count pass, then copy pass) did.
struct Outcome {
    int count = -1;  // the count pass's result
    int items = 0;
    uint64_t bytes = 0;
    int result = -1;                     // the copy pass's
    int done = 0;                        // files copied and folders made
    std::map<std::string, int> skipped;  // path in the source tree -> reason
};

// A backup run of source into target in a child that has given up the
// capabilities dropped (by default root's read override), as a user who
// cannot read everything; what it did is read back from report.
Outcome backUpAs(const fs::path& source, const fs::path& target, const fs::path& report,
                 std::initializer_list<int> dropped = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    const int exit = runWithoutCapabilities(dropped, [&] {
        dirsync::SyncState state;
        Outcome o;
        o.count = dirsync::syncTree(state, 1, source, target, true, &o.items, &o.bytes, {});
        o.result = dirsync::syncTree(state, 1, source, target, false, &o.items, &o.bytes,
                                     [](int, int, int, int) {});
        std::ofstream out(report, std::ios::binary);
        out << o.count << ' ' << o.items << ' ' << o.bytes << ' ' << o.result << ' '
            << state.itemsDone.load() << ' ' << state.skippedCount << '\n';
        for (const SyncSkippedEntry& e : state.skipped)
            out << e.reason << ' ' << fs::relative(e.path, source).string() << '\n';
        return 0;
    });
    Outcome o;
    EXPECT_EQ(exit, 0);
    std::istringstream in(contentOf(report));
    int skippedCount = 0;
    in >> o.count >> o.items >> o.bytes >> o.result >> o.done >> skippedCount;
    for (int reason; in >> reason;) {
        in.get();
        std::string path;
        std::getline(in, path);
        o.skipped[path] = reason;
    }
    EXPECT_EQ(skippedCount, static_cast<int>(o.skipped.size()));
    return o;
}

class TargetFileSystem : public ::testing::TestWithParam<ImageFileSystem> {
  protected:
    void SetUp() override {
        fs::create_directories(source());
        fs::create_directories(dir_.path() / "volume");
        const Volume v = volume();
        mount_ = std::make_unique<MountedImage>(GetParam(), dir_.path() / "volume", v.megabytes,
                                                v.mkfsOptions);
        if (!mount_->mounted() && mount_->notHere()) {
            GTEST_SKIP() << imageFileSystemName(GetParam())
                         << " cannot be mounted on this machine: " << mount_->whyNot();
        }
        ASSERT_TRUE(mount_->mounted()) << mount_->whyNot();
        fs::create_directories(target());
    }
    void TearDown() override { mount_.reset(); }

    // The volume the test's file system is made on.
    struct Volume {
        int megabytes = 64;
        std::vector<std::string> mkfsOptions;
    };
    virtual Volume volume() const { return {}; }

    fs::path source() const { return dir_.path() / "tree"; }
    fs::path target() const { return mount_->root() / "tree"; }
    bool windowsRules() const { return GetParam() != ImageFileSystem::Ext4; }

    // A run as a user who cannot read what others may not.
    Outcome backUp() { return backUpAs(source(), target(), dir_.path() / "report"); }

    // Every regular file of the source that was not passed over (nor lies in
    // a folder that was) is in the target with the same bytes, and with the
    // last-write time the file system stores for its source's time; no
    // temporary copy is left.
    void expectWholeCopies(const std::map<std::string, int>& skipped) {
        const int64_t step = stepOf(GetParam());
        const std::map<std::string, FileSeen> original = filesBelow(source(), skipped);
        const std::map<std::string, FileSeen> copies = filesBelow(target(), {});
        for (const auto& [rel, file] : original) {
            const auto copy = copies.find(rel);
            ASSERT_NE(copy, copies.end()) << rel;
            EXPECT_EQ(copy->second.content, file.content) << rel;
            // Before 1980 FAT and exFAT hold no date: the copy's is theirs.
            if (file.mtimeNs >= 315'619'200 * kSecond || step < 10'000'000) {
                EXPECT_EQ(copy->second.mtimeNs, file.mtimeNs - file.mtimeNs % step) << rel;
            }
        }
        EXPECT_GE(original.size(), 9u);
        for (const auto& [rel, file] : copies)
            EXPECT_EQ(rel.find(".mirror."), std::string::npos) << rel;
    }

    TestFolder dir_;
    std::unique_ptr<MountedImage> mount_;
};

TEST_P(TargetFileSystem, EveryFileIsCopiedOrReportedAndRerunsCopyExactlyTheChanges) {
    const int64_t y1995 = 802'008'000 * kSecond + 123'456'789;  // 1995-06-01, odd second
    const int64_t y2020 = 1'590'000'001 * kSecond + 987'654'321;
    writeFile(source() / "plain.txt", "plain text", y2020);
    writeFile(source() / "empty.txt", "", y2020);
    writeFile(source() / "old.txt", "written in 1995", y1995);
    writeFile(source() / "epoch.txt", "made by a build at time 0", 0);
    writeFile(source() / "docs" / "a.txt", "a", y2020);
    writeFile(source() / "docs" / "caf\xe9.txt", "latin-1 name", y2020);
    writeFile(source() / "top\xff.bin", "a name that is no UTF-8", y2020);
    writeFile(source() / "what?.txt", "a question", y2020);
    writeFile(source() / "Case.txt", "one", y2020);
    writeFile(source() / "case.txt", "two", y2020);
    writeFile(source() / "CASE.TXT", "three", y2020);
    writeFile(source() / "secret.txt", "not for others", y2020);
    writeFile(source() / "listed" / "inner.txt", "in a folder with no search right", y2020);
    writeFile(source() / "z-after" / "later.txt", "after the locked ones", y2020);
    writeFile(source() / std::string(255, 'n'), "a name of 255 bytes", y2020);
    // fusefat (what FAT32 is mounted with here) builds each path whole and
    // dies on one past 4 KiB; the kernel's driver takes it.
    if (GetParam() != ImageFileSystem::Fat32)
        writeDeep(source() / "deep", std::string(220, 'x'), 20, "a path of more than 4 KiB", y2020);
    {
        // 2 MiB with 5 bytes of data in the middle.
        std::ofstream image(source() / "sparse.img", std::ios::binary);
        image.seekp(1 << 20);
        image << "data!";
        image.seekp((2 << 20) - 1);
        image.put('\0');
    }
    setTime(source() / "sparse.img", y2020);
    ASSERT_EQ(mkfifo((source() / "pipe").c_str(), 0644), 0);
    fs::permissions(source() / "secret.txt", fs::perms::none);
    fs::permissions(source() / "listed", fs::perms(0644));  // as `chmod -R 644` leaves it

    std::map<std::string, int> expected = {
        {"secret.txt", kSyncSkipUnreadable},
        {"listed", kSyncSkipUnreadable},
        {"pipe", kSyncSkipSpecialFile},
    };
    if (windowsRules()) {
        expected.insert({
            {"docs/caf\xe9.txt", kSyncSkipNameNotAllowed},
            {"top\xff.bin", kSyncSkipNameNotAllowed},
            {"what?.txt", kSyncSkipNameNotAllowed},
            // "CASE.TXT" comes first in byte order and is kept.
            {"Case.txt", kSyncSkipCaseTwin},
            {"case.txt", kSyncSkipCaseTwin},
        });
    }

    const Outcome first = backUp();
    EXPECT_EQ(first.count, 0);
    EXPECT_EQ(first.result, kSyncPartialCopy);
    EXPECT_EQ(first.skipped, expected);
    ASSERT_TRUE(mount_->remount());
    {
        SCOPED_TRACE("after the first run");
        expectWholeCopies(expected);
    }
    if (GetParam() == ImageFileSystem::Ext4) {
        struct stat image {};
        ASSERT_EQ(stat((target() / "sparse.img").c_str(), &image), 0);
        EXPECT_LT(image.st_blocks * 512, 1 << 20) << "its holes stay holes";
    }

    const Outcome unchanged = backUp();
    EXPECT_EQ(unchanged.items, 0);
    EXPECT_EQ(unchanged.bytes, 0u);
    EXPECT_EQ(unchanged.done, 0);
    EXPECT_EQ(unchanged.result, kSyncPartialCopy);
    EXPECT_EQ(unchanged.skipped, expected);

    // An edit dated in the past, a file restored to an older version of the
    // same size, and a new file beside a name the target cannot hold.
    writeFile(source() / "old.txt", "edited with a clock in 1996", y1995 + 200 * 86'400 * kSecond);
    writeFile(source() / "plain.txt", "PLAIN TEXT", y1995 - 5 * 365 * 86'400 * kSecond);
    writeFile(source() / "docs" / "new.txt", "added later", y2020);
    ASSERT_TRUE(mount_->remount());
    const Outcome changed = backUp();
    EXPECT_EQ(changed.items, 3);
    EXPECT_EQ(changed.bytes,
              std::string("edited with a clock in 1996PLAIN TEXTadded later").size());
    EXPECT_EQ(changed.done, 3);
    EXPECT_EQ(changed.skipped, expected);
    ASSERT_TRUE(mount_->remount());
    {
        SCOPED_TRACE("after the changes");
        expectWholeCopies(expected);
    }
    EXPECT_EQ(backUp().items, 0);
    fs::permissions(source() / "listed", fs::perms::owner_all);
}

// Source and target both on the volume. The copy pass takes the listing the
// count pass read of a folder unchanged since: a file rewritten in place
// between the two passes (its folder unchanged) is still copied, and a file
// that became a folder, or the reverse, between runs or between the count and
// the copy, is passed over and named, and the rest is copied.
TEST_P(TargetFileSystem, ChangesAndKindClashesBetweenAndWithinRunsAreCopiedOrReported) {
    const fs::path from = mount_->root() / "from";
    const int64_t y2020 = 1'590'000'000 * kSecond;
    for (const char* f : {"keep/a.txt", "keep/b.txt", "clash/file", "clash/folder/inner.txt",
                          "mid/file", "mid/folder/inner.txt", "z/last.txt"})
        writeFile(from / f, f, y2020);
    auto run = [&](const std::function<void()>& betweenPasses) {
        dirsync::SyncState state;
        Outcome o;
        o.count = dirsync::syncTree(state, 1, from, target(), true, &o.items, &o.bytes, {});
        betweenPasses();
        o.result = dirsync::syncTree(state, 1, from, target(), false, &o.items, &o.bytes,
                                     [](int, int, int, int) {});
        for (const SyncSkippedEntry& e : state.skipped)
            o.skipped[fs::relative(e.path, from).string()] = e.reason;
        EXPECT_EQ(state.skippedCount, static_cast<int>(o.skipped.size()));
        return o;
    };
    auto turn = [&](const fs::path& file, const fs::path& folder) {
        fs::remove(file);
        writeFile(file / "now-a-folder.txt", "was a file", y2020);
        fs::remove_all(folder);
        writeFile(folder, "was a folder", y2020);
    };
    ASSERT_EQ(run([] {}).result, 0);
    waitUntilFoldersSettle();

    turn(from / "clash" / "file", from / "clash" / "folder");
    writeFile(from / "z" / "new.txt", "beside the clashes", y2020);
    waitUntilFoldersSettle();
    const Outcome between = run([] {});
    EXPECT_EQ(between.count, 0);
    EXPECT_EQ(between.result, kSyncPartialCopy);
    EXPECT_EQ(between.skipped, (std::map<std::string, int>{{"clash/file", kSyncSkipKindClash},
                                                           {"clash/folder", kSyncSkipKindClash}}));
    EXPECT_EQ(contentOf(target() / "z" / "new.txt"), "beside the clashes");
    EXPECT_EQ(contentOf(target() / "clash" / "file"), "clash/file") << "left as it was";
    waitUntilFoldersSettle();

    const Outcome within = run([&] {
        // Same size, a later time: only the file's own facts tell.
        writeFile(from / "keep" / "a.txt", "KEEP/A.TXT", y2020 + 10 * kSecond);
        turn(from / "mid" / "file", from / "mid" / "folder");
    });
    EXPECT_EQ(within.count, 0);
    EXPECT_EQ(within.result, kSyncPartialCopy);
    EXPECT_EQ(within.skipped, (std::map<std::string, int>{{"clash/file", kSyncSkipKindClash},
                                                          {"clash/folder", kSyncSkipKindClash},
                                                          {"mid/file", kSyncSkipKindClash},
                                                          {"mid/folder", kSyncSkipKindClash}}));
    ASSERT_TRUE(mount_->remount());
    EXPECT_EQ(contentOf(target() / "keep" / "a.txt"), "KEEP/A.TXT");
    EXPECT_EQ(contentOf(target() / "keep" / "b.txt"), "keep/b.txt");
    EXPECT_EQ(contentOf(target() / "z" / "last.txt"), "z/last.txt");
}

// A copy is renamed into place after its time was set; the time probe tells
// whether the file system keeps that time through a rename, to a new name and
// over an older copy, as the volume holds it after a remount. Where the probe
// says so, placed copies are not read back.
TEST_P(TargetFileSystem, TheTimeProbeTellsWhetherARenamedFileKeepsItsTime) {
    platform::TimeKeeping keeping;
    {
        platform::Folder folder;  // closed before the remount
        ASSERT_EQ(platform::Folder::open(target(), folder), 0);
        keeping = folder.timeKeeping();
    }
    constexpr int64_t kTime = 1'600'000'000 * kSecond;  // held alike by all four
    auto copy = [&](const std::string& name) {
        const int fd = open((target() / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(write(fd, "data", 4), 4);
        const timespec times[2] = {{kTime / kSecond, 0}, {kTime / kSecond, 0}};
        ASSERT_EQ(futimens(fd, times), 0);
        ASSERT_EQ(close(fd), 0);
    };
    copy("older");
    copy("new.part");
    copy("over.part");
    sync();
    ASSERT_EQ(rename((target() / "new.part").c_str(), (target() / "new").c_str()), 0);
    ASSERT_EQ(rename((target() / "over.part").c_str(), (target() / "older").c_str()), 0);
    ASSERT_TRUE(mount_->remount());
    int64_t held[2] = {};
    for (int i = 0; i < 2; ++i) {
        struct stat st {};
        ASSERT_EQ(stat((target() / (i == 0 ? "new" : "older")).c_str(), &st), 0);
        held[i] = st.st_mtim.tv_sec * kSecond + st.st_mtim.tv_nsec;
    }
    EXPECT_EQ(keeping.renameKeepsTime, held[0] == kTime && held[1] == kTime)
        << held[0] << " " << held[1];
    if (GetParam() == ImageFileSystem::Ext4) {
        EXPECT_TRUE(keeping.renameKeepsTime);
    }
    // The probe leaves nothing behind.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(target())) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"new", "older"}));
}

// A write that reaches a file between the count pass and the copy pass is
// copied, whichever way it was made: no notice of the source folder's watch
// tells of one through another hard link made since, nor of one through
// kernel AIO while its descriptor stays open, and a file edited in the
// target changes no stamp of its folder. A plain write, which the watch
// hears, is the control. The count pass keeps what it read of the settled
// source tree, so the copy pass could take it over.
using ChangeBetweenPasses = TargetFileSystem;

// Writes text at the start of the file through kernel AIO (io_submit), and
// answers the descriptor, still open.
int writeThroughAio(const fs::path& file, const std::string& text) {
    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << file;
    aio_context_t context = 0;
    EXPECT_EQ(syscall(SYS_io_setup, 1, &context), 0);
    iocb request{};
    request.aio_fildes = static_cast<uint32_t>(fd);
    request.aio_lio_opcode = IOCB_CMD_PWRITE;
    request.aio_buf = reinterpret_cast<uint64_t>(text.data());
    request.aio_nbytes = text.size();
    iocb* requests[] = {&request};
    EXPECT_EQ(syscall(SYS_io_submit, context, 1, requests), 1);
    io_event done{};
    timespec limit{10, 0};  // a write never submitted never ends
    EXPECT_EQ(syscall(SYS_io_getevents, context, 1, 1, &done, &limit), 1);
    EXPECT_EQ(done.res, static_cast<int64_t>(text.size()));
    syscall(SYS_io_destroy, context);
    return fd;
}

TEST_P(ChangeBetweenPasses, AWriteMadeBeforeTheCopyPassIsCopiedHoweverItWasMade) {
    const int64_t y2020 = 1'590'000'000 * kSecond;
    const fs::path elsewhere = dir_.path() / "elsewhere";  // not watched
    fs::create_directories(elsewhere);
    struct Case {
        const char* name;
        const char* file;
        // Makes the change; answers a descriptor to hold open through the copy, or -1.
        std::function<int(const fs::path& source, const fs::path& target)> change;
        std::string expected;  // the file's content afterwards
    };
    const Case cases[] = {
        {"a hard link made since, and a write through it", "d/linked.txt",
         [&](const fs::path& from, const fs::path&) {
             EXPECT_EQ(link(from.c_str(), (elsewhere / "h5").c_str()), 0);
             std::ofstream(elsewhere / "h5", std::ios::binary | std::ios::trunc) << "NEW";
             return -1;
         },
         "NEW"},
        {"an AIO write, its descriptor held open", "d/aio.txt",
         [&](const fs::path& from, const fs::path&) { return writeThroughAio(from, "AIO!"); },
         "AIO! was here"},
        {"the target's copy edited in place", "d/edited.txt",
         [&](const fs::path&, const fs::path& copy) {
             std::fstream(copy, std::ios::binary | std::ios::in | std::ios::out) << "EDIT";
             return -1;
         },
         "text was here"},
        {"a plain write", "d/plain.txt",
         [&](const fs::path& from, const fs::path&) {
             std::ofstream(from, std::ios::binary | std::ios::trunc) << "plain, changed";
             return -1;
         },
         "plain, changed"},
    };
    writeFile(source() / "d" / "linked.txt", "text was here", y2020);
    writeFile(source() / "d" / "aio.txt", "text was here", y2020);
    writeFile(source() / "d" / "edited.txt", "text was here", y2020);
    writeFile(source() / "d" / "plain.txt", "text was here", y2020);
    writeFile(source() / "other.txt", "beside them", y2020);
    ASSERT_EQ(backUp().result, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        waitUntilFoldersSettle();
        dirsync::SyncState state;
        int items = 0;
        uint64_t bytes = 0;
        ASSERT_EQ(dirsync::syncTree(state, 1, source(), target(), true, &items, &bytes, {}), 0);
        ASSERT_GT(state.counted.entriesKept(source(), target()), 0u)
            << "the count pass kept nothing: the test shows nothing";
        const int held = c.change(source() / c.file, target() / c.file);
        EXPECT_EQ(dirsync::syncTree(state, 1, source(), target(), false, &items, &bytes,
                                    [](int, int, int, int) {}),
                  0);
        if (held >= 0) close(held);
        ASSERT_TRUE(mount_->remount());
        EXPECT_EQ(contentOf(target() / c.file), c.expected);
        EXPECT_EQ(contentOf(target() / c.file), contentOf(source() / c.file));
    }
}

// Sparse files of each layout (a disk image, a preallocated download, a file
// grown with truncate) are copied equal onto each file system. FAT32 has 8 KiB
// clusters here, more than a block of the source, as larger FAT32 drives have
// them: fusefat refuses a write that starts past the end of a file's last
// cluster, and a copy that seeks past a hole makes one.
class SparseCopies : public TargetFileSystem {
  protected:
    Volume volume() const override {
        if (GetParam() != ImageFileSystem::Fat32) return {};
        return {600, {"-s", "16"}};  // FAT32 needs 65,525 clusters
    }
};

TEST_P(SparseCopies, EveryLayoutIsCopiedEqual) {
    constexpr off_t kKiB = 1024;
    struct Layout {
        const char* name;
        off_t size;
        std::vector<std::pair<off_t, off_t>> data;  // where, how much
    };
    const Layout layouts[] = {
        {"data-hole-data.img", 196 * kKiB, {{0, 4 * kKiB}, {192 * kKiB, 4 * kKiB}}},
        {"data-then-a-hole.img", 256 * kKiB, {{0, 4 * kKiB}}},
        {"a-hole-only.img", 256 * kKiB, {}},
        {"a-hole-then-data.img", 196 * kKiB + 100, {{192 * kKiB, 4 * kKiB + 100}}},
        {"pieces.img",
         1024 * kKiB + 10,
         {{0, 100}, {64 * kKiB, 4 * kKiB}, {300 * kKiB, 8 * kKiB}, {1024 * kKiB, 10}}},
    };
    const int64_t y2020 = 1'590'000'000 * kSecond;
    char fill = 'a';
    for (const Layout& l : layouts) {
        const fs::path p = source() / l.name;
        const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << p;
        ASSERT_EQ(ftruncate(fd, l.size), 0);
        for (const auto& [at, length] : l.data) {
            const std::string bytes(static_cast<size_t>(length), fill++);
            ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), length);
        }
        // The source holds holes, or the test shows nothing.
        EXPECT_LT(lseek(fd, 0, SEEK_HOLE), l.size - 100) << l.name;
        close(fd);
        setTime(p, y2020);
    }
    writeFile(source() / "after.txt", "after the images", y2020);

    const Outcome o = backUp();
    EXPECT_EQ(o.count, 0);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.skipped, (std::map<std::string, int>{}));
    ASSERT_TRUE(mount_->remount());
    for (const Layout& l : layouts) {
        const std::string copy = contentOf(target() / l.name);
        EXPECT_EQ(copy.size(), static_cast<size_t>(l.size)) << l.name;
        EXPECT_TRUE(copy == contentOf(source() / l.name)) << l.name;
    }
    EXPECT_EQ(contentOf(target() / "after.txt"), "after the images");
    for (const auto& e : fs::directory_iterator(target()))
        EXPECT_EQ(e.path().filename().string().find(".mirror."), std::string::npos) << e.path();
}

INSTANTIATE_TEST_SUITE_P(Mounted, SparseCopies,
                         ::testing::Values(ImageFileSystem::ExFat, ImageFileSystem::Ntfs,
                                           ImageFileSystem::Fat32, ImageFileSystem::Ext4),
                         [](const ::testing::TestParamInfo<ImageFileSystem>& info) {
                             return std::string(imageFileSystemName(info.param));
                         });

// ext2 with 1 KiB blocks holds files of at most 16 GiB. A sparse file larger
// than that is named as too large for it, wherever its data lies, and the
// files after it are copied. The limit is measured on the target before
// anything is counted: such a file is no work to do, so a run's progress
// can reach its total.
TEST(SmallBlocks, AFileLargerThanExt2HoldsIsNamedAndTheRestIsCopied) {
    TestFolder dir;
    fs::create_directories(dir.path() / "volume");
    MountedImage mount(ImageFileSystem::Ext2, dir.path() / "volume");
    if (!mount.mounted() && mount.notHere())
        GTEST_SKIP() << "ext2 cannot be mounted on this machine: " << mount.whyNot();
    ASSERT_TRUE(mount.mounted()) << mount.whyNot();
    const fs::path source = dir.path() / "images", target = mount.root() / "images";
    fs::create_directories(target);
    constexpr off_t kSize = off_t{17} << 30;
    const struct {
        const char* name;
        std::vector<off_t> data;  // 4 KiB at each
    } images[] = {
        {"head.img", {0}},
        {"tail.img", {kSize - 4096}},
        {"both.img", {0, kSize - 4096}},
    };
    std::map<std::string, int> expected;
    for (const auto& image : images) {
        writeFile(source / image.name, "", 0);
        const int fd = open((source / image.name).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kSize), 0);
        for (off_t at : image.data)
            ASSERT_EQ(pwrite(fd, std::string(4096, 'i').data(), 4096, at), 4096);
        close(fd);
        expected[image.name] = kSyncSkipTooLarge;
    }
    const int64_t y2020 = 1'590'000'000 * kSecond;
    writeFile(source / "a.txt", "a", y2020);
    writeFile(source / "sub" / "b.txt", "b", y2020);
    writeFile(source / "z.txt", "z", y2020);

    dirsync::SyncState state;
    int items = 0;
    uint64_t bytes = 0;
    ASSERT_EQ(dirsync::syncTree(state, 1, source, target, true, &items, &bytes, {}), 0);
    EXPECT_EQ(items, 4);  // three files and the folder "sub"
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(dirsync::syncTree(state, 1, source, target, false, &items, &bytes, {}),
              kSyncPartialCopy);
    EXPECT_EQ(state.itemsDone.load(), items);
    std::map<std::string, int> skipped;
    for (const SyncSkippedEntry& e : state.skipped)
        skipped[fs::relative(e.path, source).string()] = e.reason;
    EXPECT_EQ(skipped, expected);
    ASSERT_TRUE(mount.remount());
    const std::map<std::string, FileSeen> copies = filesBelow(target, {});
    std::map<std::string, std::string> contents;
    for (const auto& [name, file] : copies) contents[name] = file.content;
    EXPECT_EQ(contents, (std::map<std::string, std::string>{
                            {"a.txt", "a"}, {"sub/b.txt", "b"}, {"z.txt", "z"}}));
}

// A volume made and mounted for one test, or why the test cannot run here.
#define MOUNT_OR_SKIP(mount)                                                            \
    do {                                                                                \
        if (!(mount).mounted() && (mount).notHere())                                    \
            GTEST_SKIP() << imageFileSystemName((mount).kind())                         \
                         << " cannot be mounted on this machine: " << (mount).whyNot(); \
        ASSERT_TRUE((mount).mounted()) << (mount).whyNot();                             \
    } while (0)

bool run(const std::vector<std::string>& argv) {
    const auto done = platform::process::capture(argv, std::chrono::seconds(30));
    return done.started && done.exitCode == 0;
}

// A copy the target will not let the backup replace: an immutable one, and
// another owner's in a sticky folder, backed up by a user who may not
// replace others' files (root without CAP_FOWNER). Renaming the new copy
// into place is refused (EPERM) for that file alone: it is named with its
// reason, its old copy stays as it was, and every other file is copied.
TEST(RealVolumes, ACopyTheTargetWillNotReplaceIsNamedAndTheRestIsCopied) {
    TestFolder dir;
    fs::create_directories(dir.path() / "volume");
    MountedImage mount(ImageFileSystem::Ext4, dir.path() / "volume", 16);
    MOUNT_OR_SKIP(mount);
    const fs::path source = dir.path() / "tree", target = mount.root() / "tree";
    fs::create_directories(target);
    const int64_t y2020 = 1'590'000'000 * kSecond;
    const char* const files[] = {"a.txt", "locked/kept.txt", "shared/theirs.txt", "z/after.txt"};
    for (const char* f : files) writeFile(source / f, "first", y2020);
    ASSERT_EQ(backUpAs(source, target, dir.path() / "report", {}).result, 0);

    ASSERT_TRUE(run({"chattr", "+i", (target / "locked" / "kept.txt").string()}));
    ASSERT_EQ(chown((target / "shared").c_str(), 4243, 4243), 0);
    ASSERT_EQ(chmod((target / "shared").c_str(), 01777), 0);
    ASSERT_EQ(chown((target / "shared" / "theirs.txt").c_str(), 4242, 4242), 0);
    for (const char* f : files) writeFile(source / f, "second", y2020 + 10 * kSecond);
    const Outcome o = backUpAs(source, target, dir.path() / "report", {CAP_FOWNER});
    run({"chattr", "-i", (target / "locked" / "kept.txt").string()});

    EXPECT_EQ(o.result, kSyncPartialCopy);
    EXPECT_EQ(o.skipped, (std::map<std::string, int>{{"locked/kept.txt", kSyncSkipRefused},
                                                     {"shared/theirs.txt", kSyncSkipRefused}}));
    std::map<std::string, std::string> contents;
    for (const auto& [name, file] : filesBelow(target, {})) contents[name] = file.content;
    EXPECT_EQ(contents, (std::map<std::string, std::string>{{"a.txt", "second"},
                                                            {"locked/kept.txt", "first"},
                                                            {"shared/theirs.txt", "first"},
                                                            {"z/after.txt", "second"}}));
}

// 100 CJK characters are 300 bytes of UTF-8 but 100 UTF-16 units: an exFAT
// source holds such a name, ext4 (255 bytes) does not. In a folder new to
// the target nothing is looked up there; the name is checked against the
// target's limit before anything is copied: that file is passed over, named
// and not counted, and the rest is copied.
TEST(RealVolumes, ANameLongerThanTheTargetHoldsIsPassedOverInANewFolder) {
    TestFolder dir;
    fs::create_directories(dir.path() / "from");
    fs::create_directories(dir.path() / "to");
    MountedImage from(ImageFileSystem::ExFat, dir.path() / "from", 16);
    MOUNT_OR_SKIP(from);
    MountedImage to(ImageFileSystem::Ext4, dir.path() / "to", 16);
    MOUNT_OR_SKIP(to);
    std::string longName;
    for (int i = 0; i < 100; ++i) longName += "\xe6\xbc\xa2";  // U+6F22
    ASSERT_EQ(longName.size(), 300u);
    const fs::path source = from.root() / "tree", target = to.root() / "tree";
    const int64_t y2020 = 1'590'000'000 * kSecond;
    for (const std::string& f :
         std::vector<std::string>{"new/a.txt", "new/" + longName, "new/z.txt", "top.txt"})
        writeFile(source / f, f.substr(0, 5), y2020);
    fs::create_directories(target);

    const Outcome o = backUpAs(source, target, dir.path() / "report");
    EXPECT_EQ(o.count, 0);
    EXPECT_EQ(o.items, 4);  // the folder and three files
    EXPECT_EQ(o.result, kSyncPartialCopy);
    EXPECT_EQ(o.skipped,
              (std::map<std::string, int>{{"new/" + longName, kSyncSkipNameNotAllowed}}));
    std::map<std::string, std::string> contents;
    for (const auto& [name, file] : filesBelow(target, {})) contents[name] = file.content;
    EXPECT_EQ(contents, (std::map<std::string, std::string>{
                            {"new/a.txt", "new/a"}, {"new/z.txt", "new/z"}, {"top.txt", "top.t"}}));
}

// Ten files of 1 MiB rewritten at the same size onto a volume with 3 MiB
// free: a new copy needs room that only the rename of an earlier one over
// its old copy frees. The pass does not end as full while such renames are
// pending: they land and the copy is made again, and all ten go through in
// one pass.
TEST(RealVolumes, SameSizeRewritesWithLittleRoomGoThroughInOnePass) {
    TestFolder dir;
    fs::create_directories(dir.path() / "volume");
    MountedImage mount(ImageFileSystem::Ext4, dir.path() / "volume", 24, {"-m", "0"});
    MOUNT_OR_SKIP(mount);
    const fs::path source = dir.path() / "tree", target = mount.root() / "tree";
    fs::create_directories(target);
    const int64_t y2020 = 1'590'000'000 * kSecond;
    auto writeAll = [&](char fill, int64_t mtimeNs) {
        for (int i = 0; i < 10; ++i)
            writeFile(source / ("f" + std::to_string(i)),
                      std::string(1 << 20, static_cast<char>(fill + i)), mtimeNs);
    };
    writeAll('a', y2020);
    ASSERT_EQ(backUpAs(source, target, dir.path() / "report").result, 0);
    sync();
    struct statvfs fs {};
    ASSERT_EQ(statvfs(target.c_str(), &fs), 0);
    const uint64_t free = uint64_t{fs.f_bavail} * fs.f_frsize;
    ASSERT_GT(free, uint64_t{3} << 20);
    {
        const int fd =
            open((mount.root() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(posix_fallocate(fd, 0, static_cast<off_t>(free - (uint64_t{3} << 20))), 0);
        close(fd);
    }
    sync();
    writeAll('A', y2020 + 10 * kSecond);

    const Outcome o = backUpAs(source, target, dir.path() / "report");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.done, 10);
    EXPECT_EQ(o.skipped, (std::map<std::string, int>{}));
    ASSERT_TRUE(mount.remount());
    const std::map<std::string, FileSeen> copies = filesBelow(target, {});
    EXPECT_EQ(copies.size(), 10u);
    for (const auto& [name, file] : filesBelow(source, {}))
        EXPECT_TRUE(copies.count(name) && copies.at(name).content == file.content) << name;
}

// The end of the farthest extent of a file's data on its device, in bytes.
uint64_t deviceEndOf(const fs::path& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << file;
    constexpr uint32_t kExtents = 512;
    std::vector<uint64_t> buffer((sizeof(fiemap) + kExtents * sizeof(fiemap_extent)) / 8 + 1);
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    uint64_t end = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_FIEMAP, map) == 0) {
        for (uint32_t i = 0; i < map->fm_mapped_extents; ++i)
            end = std::max<uint64_t>(end,
                                     map->fm_extents[i].fe_physical + map->fm_extents[i].fe_length);
    }
    if (fd >= 0) close(fd);
    return end;
}

// A source file with a bad sector: the device under the source volume is cut
// short where only its data lies, while the volume stays mounted, so that
// its read fails with EIO (where the copy has the kernel move the data, too).
// The source's medium is still there: the file is passed over as unreadable,
// named, and the files after it are copied.
TEST(RealVolumes, ASourceFileWithABadSectorIsPassedOverAndTheRestIsCopied) {
    TestFolder dir;
    fs::create_directories(dir.path() / "volume");
    MountedImage mount(ImageFileSystem::Ext2, dir.path() / "volume", 8);
    MOUNT_OR_SKIP(mount);
    const fs::path source = mount.root(), target = dir.path() / "copy";
    fs::create_directories(target);
    // The bad file is made first, so the walk (in inode order) meets it before
    // the others, and filled last, to the volume's end: the data there is its.
    const int bad = open((source / "bad.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(bad, 0);
    const int64_t y2020 = 1'590'000'000 * kSecond;
    for (const char* f : {"a.txt", "sub/b.txt", "z.txt"}) writeFile(source / f, f, y2020);
    const std::string chunk(64 << 10, 'b');
    while (write(bad, chunk.data(), chunk.size()) > 0) {
    }
    close(bad);
    ASSERT_TRUE(mount.remount());  // nothing of it is in memory
    const uint64_t end = deviceEndOf(source / "bad.bin");
    for (const char* f : {"a.txt", "sub", "sub/b.txt", "z.txt"})
        ASSERT_LT(deviceEndOf(source / f), end - 4096) << f;
    ASSERT_TRUE(mount.cutDevice(end - 4096));

    const Outcome o = backUpAs(source, target, dir.path() / "report");
    EXPECT_EQ(o.result, kSyncPartialCopy);
    EXPECT_EQ(o.skipped, (std::map<std::string, int>{{"bad.bin", kSyncSkipUnreadable}}));
    std::map<std::string, std::string> contents;
    for (const auto& [name, file] : filesBelow(target, {})) contents[name] = file.content;
    EXPECT_EQ(contents, (std::map<std::string, std::string>{
                            {"a.txt", "a.txt"}, {"sub/b.txt", "sub/b.txt"}, {"z.txt", "z.txt"}}));
}

INSTANTIATE_TEST_SUITE_P(Mounted, ChangeBetweenPasses,
                         ::testing::Values(ImageFileSystem::ExFat, ImageFileSystem::Ext4),
                         [](const ::testing::TestParamInfo<ImageFileSystem>& info) {
                             return std::string(imageFileSystemName(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(Mounted, TargetFileSystem,
                         ::testing::Values(ImageFileSystem::ExFat, ImageFileSystem::Ntfs,
                                           ImageFileSystem::Fat32, ImageFileSystem::Ext4),
                         [](const ::testing::TestParamInfo<ImageFileSystem>& info) {
                             return std::string(imageFileSystemName(info.param));
                         });

}  // namespace
