#include "platform/file_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/mounted_image.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;
using namespace platform;
using namespace std::chrono_literals;

namespace {

size_t entriesIn(const fs::path& folder) {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Read in the stream's blocks: tens of MiB byte by byte take many seconds
// under the sanitizers.
std::string wholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

TEST(FileTree, TimeStepsOfFileSystems) {
    const std::pair<int64_t, int64_t> cases[] = {
        {0x4d44, 2'000'000'000},   // vfat
        {0x2011bab0, 10'000'000},  // exfat
        {0x5346544e, 100},         // ntfs3
        {0x65735546, 10'000'000},  // fuse (exfat-fuse, ntfs-3g)
        {0xef53, 1},               // ext4
        {0x01021994, 1},           // tmpfs
    };
    for (auto [magic, step] : cases) EXPECT_EQ(timeStepForFileSystem(magic), step) << magic;
}

TEST(FileTree, RoundDownTime) {
    const struct {
        int64_t t, step, expected;
    } cases[] = {
        {1'234'567'891, 1, 1'234'567'891},
        {1'234'567'891, 10'000'000, 1'230'000'000},
        {1'240'000'000, 10'000'000, 1'240'000'000},
        {3'000'000'001, 2'000'000'000, 2'000'000'000},
        {-1'500'000'000, 1'000'000'000, -2'000'000'000},
        {-1'000'000'000, 1'000'000'000, -1'000'000'000},
    };
    for (const auto& c : cases) EXPECT_EQ(roundDownTime(c.t, c.step), c.expected) << c.t;
}

// What a file system that was given time p held afterwards tells its step;
// the FAT family's dates are bounded.
TEST(FileTree, TimeKeepingFromWhatWasHeld) {
    constexpr int64_t s = 1'000'000'000;
    constexpr int64_t p = 1'000'000'001 * s + 999'999'999;
    const struct {
        const char* what;
        int64_t held;
        int64_t step;
    } cases[] = {
        {"ext4", p, 1},
        {"ntfs-3g", p - 99, 100},
        {"exfat", p - 9'999'999, 10'000'000},
        {"exfat-fuse", p - 999'999'999, s},
        {"FAT", p - 1'999'999'999, 2 * s},
        {"rounded up", p + 1, 0},
        {"ignored", 1'700'000'000 * s, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TimeKeeping::stepFrom(p, c.held), c.step) << c.what;

    const TimeKeeping ntfs = TimeKeeping::ofStep(100);
    EXPECT_EQ(ntfs.kept(0), 0);
    EXPECT_EQ(ntfs.kept(-5 * s - 1), -5 * s - 100);
    EXPECT_EQ(ntfs.kept(7'258'118'400 * s + 150), 7'258'118'400 * s + 100);  // 2200
    const TimeKeeping fat = TimeKeeping::ofStep(2 * s);
    EXPECT_EQ(fat.kept(0), 315'619'200 * s);                    // 1970: 1980-01-02
    EXPECT_EQ(fat.kept(7'258'118'400 * s), 4'354'646'400 * s);  // 2200: 2107-12-30
    EXPECT_EQ(fat.kept(p), 1'000'000'000 * s);
}

TEST(FileTree, CopyLandsUnderATemporaryNameWithTheSourceTimeOrNothingIsLeft) {
    TestFolder dir;
    std::ofstream(dir.path() / "a.txt") << "hello";
    fs::create_directory(dir.path() / "out");
    Folder from, to;
    ASSERT_EQ(Folder::open(dir.path(), from), 0);
    ASSERT_EQ(Folder::open(dir.path() / "out", to), 0);
    EntryStat st;
    ASSERT_EQ(from.statChild("a.txt", false, st), 0);
    ASSERT_EQ(st.kind, EntryKind::RegularFile);

    std::string temp;
    uint64_t copied = 0;
    const TimeKeeping exfat = TimeKeeping::ofStep(10'000'000);
    ASSERT_EQ(copyToTemporary(from, "a.txt", st, to, "a.txt", exfat, temp, copied), 0);
    EXPECT_EQ(copied, 5u);
    EXPECT_EQ(temp.rfind(".a.txt.", 0), 0u) << temp;
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "a.txt"));
    EntryStat copy;
    ASSERT_EQ(to.statChild(temp, false, copy), 0);
    EXPECT_EQ(copy.mtimeNs, exfat.kept(st.mtimeNs));
    ASSERT_EQ(to.renameChild(temp, "a.txt"), 0);
    EXPECT_EQ(fs::file_size(dir.path() / "out" / "a.txt"), 5u);

    // A source that vanished leaves nothing behind.
    ASSERT_EQ(copyToTemporary(from, "gone", st, to, "gone", {}, temp, copied), ENOENT);
    EXPECT_EQ(entriesIn(dir.path() / "out"), 1u);

    // Nor does one swapped for a FIFO since its stat (since the listing): it is
    // refused at once, as the source's failure; the copy never waits for a writer.
    const fs::path swapped = dir.path() / "a.txt";
    fs::remove(swapped);
    ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
    CopySide side = CopySide::None;
    auto copying = std::async(std::launch::async, [&] {
        return copyToTemporary(from, "a.txt", st, to, "a.txt", {}, temp, copied, &side);
    });
    if (copying.wait_for(10s) != std::future_status::ready) {
        // Opened and closed by a writer, the FIFO lets a waiting copy go on.
        ::close(::open(swapped.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        copying.wait();
        FAIL() << "the copy waited for a writer of the FIFO";
    }
    EXPECT_EQ(copying.get(), EINVAL);
    EXPECT_EQ(side, CopySide::Source);
    EXPECT_EQ(entriesIn(dir.path() / "out"), 1u);
}

// The one way a file is opened by name in a held folder: the regular file it
// names, its reads blocking as a file's do, or a refusal at once, whatever has
// taken the name since it was listed; whether the copy may read it says the same.
TEST(FileTree, OnlyARegularFileIsOpenedByNameAndNothingWaits) {
    TestFolder dir;
    std::ofstream(dir.path() / "file") << "data";
    fs::create_symlink("file", dir.path() / "link");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir.path() / "folder");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir.path() / "socket").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Folder folder, devices;
    ASSERT_EQ(Folder::open(dir.path(), folder), 0);
    ASSERT_EQ(Folder::open("/dev", devices), 0);
    const struct {
        const Folder& in;
        const char* name;
        int err;
    } cases[] = {
        {folder, "file", 0},         {folder, "link", ELOOP},   {folder, "fifo", EINVAL},
        {folder, "folder", EISDIR},  {folder, "socket", ENXIO}, {devices, "null", EINVAL},
        {folder, "missing", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = -2;
        EXPECT_EQ(c.in.openFileChild(c.name, fd), c.err);
        EXPECT_EQ(c.in.readableChild(c.name), c.err);
        if (c.err != 0) {
            EXPECT_EQ(fd, -1);
            continue;
        }
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        char buffer[8] = {};
        EXPECT_EQ(::read(fd, buffer, sizeof buffer), 4);
        EXPECT_EQ(std::string(buffer), "data");
        ::close(fd);
    }
    ::close(sock);
}

// A stop set before a copy begins makes no file; one set while it runs ends it
// before its next piece, on a drive slow enough (fusefat, some MB/s) to see it
// going in. Nothing is left either way, and the stop is nobody's failure.
TEST(FileTree, AStopEndsACopyAtItsNextPiece) {
    TestFolder dir;
    constexpr size_t kSize = size_t{8} << 20;
    std::string data(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i) data[i] = static_cast<char>(i * 131 + i / 4096);
    std::ofstream(dir.path() / "large.bin", std::ios::binary) << data;
    fs::create_directories(dir.path() / "volume");
    MountedImage volume(ImageFileSystem::Fat32, dir.path() / "volume", 64);
    ASSERT_TRUE(volume.mounted()) << volume.whyNot();
    Folder from, to;
    ASSERT_EQ(Folder::open(dir.path(), from), 0);
    ASSERT_EQ(Folder::open(volume.root(), to), 0);
    EntryStat st;
    ASSERT_EQ(from.statChild("large.bin", false, st), 0);
    const TimeKeeping fat = TimeKeeping::ofStep(2'000'000'000);

    std::atomic<char> stop{1};
    std::string temp;
    uint64_t copied = 0;
    CopySide side = CopySide::Target;
    EXPECT_EQ(copyToTemporary(from, "large.bin", st, to, "large.bin", fat, temp, copied, &side,
                              true, &stop),
              ECANCELED);
    EXPECT_EQ(side, CopySide::None);
    EXPECT_EQ(copied, 0u);
    EXPECT_EQ(entriesIn(volume.root()), 0u);

    // Stopped once a MiB of it has reached the volume.
    stop = 0;
    std::atomic<bool> ended{false};
    std::thread watcher([&] {
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (!ended && std::chrono::steady_clock::now() < giveUp) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(volume.root(), ec)) {
                if (e.file_size(ec) >= (uint64_t{1} << 20)) stop = 1;
            }
            if (stop) return;
            std::this_thread::sleep_for(5ms);
        }
    });
    const int err = copyToTemporary(from, "large.bin", st, to, "large.bin", fat, temp, copied,
                                    &side, true, &stop);
    ended = true;
    watcher.join();
    ASSERT_TRUE(stop.load()) << "the copy ended before a MiB of it was seen";
    EXPECT_EQ(err, ECANCELED);
    EXPECT_EQ(side, CopySide::None);
    EXPECT_GE(copied, uint64_t{1} << 20);
    EXPECT_LT(copied, kSize);
    EXPECT_TRUE(temp.empty());
    EXPECT_EQ(entriesIn(volume.root()), 0u);
}

// A folder opened without links is the one its path names then; a link on
// the way is refused, and the folder stays reachable by its open descriptor
// when a link takes its place afterwards.
TEST(FileTree, OpeningWithoutLinksFindsTheFolderThePathNames) {
    TestFolder dir;
    const fs::path real = dir.path() / "real";
    fs::create_directories(real / "inner");
    fs::create_directories(dir.path() / "elsewhere");
    std::ofstream(real / "own.txt") << "own";
    fs::create_directory_symlink(real, dir.path() / "link");
    const fs::path base = fs::canonical(dir.path());

    Folder folder;
    EXPECT_EQ(Folder::openWithoutLinks(base / "link", folder), ELOOP);
    EXPECT_EQ(Folder::openWithoutLinks(base / "link" / "inner", folder), ELOOP);
    EXPECT_EQ(Folder::openWithoutLinks(base / "real" / ".." / "real", folder), EINVAL);
    EXPECT_EQ(Folder::openWithoutLinks("real", folder), EINVAL);  // not absolute
    ASSERT_EQ(Folder::openWithoutLinks(base / "real", folder), 0);

    fs::rename(real, dir.path() / "moved");
    fs::create_directory_symlink(dir.path() / "elsewhere", real);
    EXPECT_TRUE(fs::exists(folder.pathWhileOpen() / "own.txt"));
    EXPECT_TRUE(fs::equivalent(folder.pathWhileOpen(), dir.path() / "moved"));
}

// A name holds what was made under it only while it names, itself and not
// through a link, an entry of that kind and identity; a folder is the same
// as another only when both are that one folder.
TEST(FileTree, ANameHoldsWhatWasMadeUnderItUntilSwapped) {
    TestFolder dir;
    fs::create_directory(dir.path() / "work");
    std::ofstream(dir.path() / "file") << "made";
    Folder root, work, again, other;
    ASSERT_EQ(Folder::open(dir.path(), root), 0);
    ASSERT_EQ(root.openChild("work", false, work), 0);
    FileIdentity folderMade, fileMade;
    ASSERT_EQ(work.identity(folderMade), 0);
    EntryStat st;
    ASSERT_EQ(root.statChild("file", false, st), 0);
    fileMade = {st.device, st.inode};

    EXPECT_TRUE(root.holds("work", EntryKind::Directory, folderMade));
    EXPECT_TRUE(root.holds("file", EntryKind::RegularFile, fileMade));
    EXPECT_FALSE(root.holds("file", EntryKind::Directory, fileMade));  // another kind
    EXPECT_FALSE(root.holds("work", EntryKind::Directory, fileMade));  // another entry
    int error = -1;
    EXPECT_FALSE(root.holds("none", EntryKind::RegularFile, fileMade, &error));
    EXPECT_EQ(error, 0);  // nothing there: told, not failed
    EXPECT_FALSE(
        root.holds(std::string(NAME_MAX + 1, 'n'), EntryKind::RegularFile, fileMade, &error));
    EXPECT_EQ(error, ENAMETOOLONG);  // cannot be looked at

    ASSERT_EQ(Folder::open(dir.path() / "work", again), 0);
    EXPECT_TRUE(work.isSame(again));
    EXPECT_FALSE(work.isSame(root));
    EXPECT_FALSE(work.isSame(Folder()));  // not open: nothing is the same as it

    // Both swapped for links to what they were: the names hold them no more.
    fs::rename(dir.path() / "work", dir.path() / "moved");
    fs::create_directory_symlink(dir.path() / "moved", dir.path() / "work");
    fs::rename(dir.path() / "file", dir.path() / "file.moved");
    fs::create_symlink(dir.path() / "file.moved", dir.path() / "file");
    EXPECT_FALSE(root.holds("work", EntryKind::Directory, folderMade));
    EXPECT_FALSE(root.holds("file", EntryKind::RegularFile, fileMade));
    EXPECT_TRUE(root.holds("moved", EntryKind::Directory, folderMade));
    ASSERT_EQ(Folder::open(dir.path() / "work", other), 0);  // the caller's path, followed
    EXPECT_TRUE(work.isSame(other));
}

TEST(FileTree, TemporaryNamesAreRecognisedExactly) {
    TestFolder dir;
    const std::string longName(NAME_MAX - 10, 'n');  // too long for ".NAME.mirror.tag.part"
    Folder folder;
    ASSERT_EQ(Folder::open(dir.path(), folder), 0);
    for (const std::string& name : {std::string("a.txt"), std::string(".hidden"), longName}) {
        std::ofstream(dir.path() / name) << "x";
        EntryStat st;
        ASSERT_EQ(folder.statChild(name, false, st), 0);
        std::string temp;
        uint64_t copied = 0;
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(copyToTemporary(folder, name, st, folder, name, {}, temp, copied), 0);
            EXPECT_TRUE(isTemporaryName(temp)) << temp;
            EXPECT_EQ(temp.rfind(name == longName ? ".mirror." : "." + name + ".mirror.", 0), 0u)
                << temp;
            ASSERT_EQ(folder.removeChild(temp), 0);
        }
    }
    const struct {
        const char* candidate;
        bool ours;
    } cases[] = {
        {".a.txt.mirror.0123456789ab.part", true},
        {"..txt.mirror.0123456789ab.part", true},
        {".mirror.0123456789ab.part", true},         // the long form
        {".a.txt.mirror.0123456789AB.part", false},  // upper case
        {".a.txt.mirror.0123456789a.part", false},   // 11 digits
        {".a.txt.mirror.0123456789abc.part", false},
        {".a.txt.mirror.0123456789ag.part", false},
        {".a.txt.mirror.0123456789ab.parts", false},
        {".a.txt.mirror.0123456789ab", false},
        {"a.txt.mirror.0123456789ab.part", false},  // not hidden
        {"..mirror.0123456789ab.part", false},      // no name before the marker
        {".a.txt-mirror.0123456789ab.part", false},
        {".a.txt.0123456789ab", false},  // a user's file, whatever its look
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isTemporaryName(c.candidate), c.ours) << c.candidate;
}

TEST(FileTree, ListingSaysWhatEachEntryIs) {
    TestFolder dir;
    std::ofstream(dir.path() / "f") << "x";
    fs::create_directory(dir.path() / "d");
    fs::create_symlink("f", dir.path() / "l");
    Folder folder;
    ASSERT_EQ(Folder::open(dir.path(), folder), 0);
    std::vector<FolderEntry> entries;
    ASSERT_EQ(folder.list(entries), 0);
    std::map<std::string, EntryKind> kinds;
    for (const auto& e : entries) {
        kinds[e.name] = e.kind;
        struct stat own {};
        ASSERT_EQ(::lstat((dir.path() / e.name).c_str(), &own), 0);
        EXPECT_EQ(e.inode, static_cast<uint64_t>(own.st_ino)) << e.name;
    }
    EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"f", EntryKind::RegularFile},
                                                       {"d", EntryKind::Directory},
                                                       {"l", EntryKind::Symlink}}));
    EntryStat st;
    ASSERT_EQ(folder.statChild("missing", true, st), 0);
    EXPECT_EQ(st.kind, EntryKind::Missing);
    // The stat says what the kernel's does, of an entry and of the folder itself.
    struct stat own {};
    ASSERT_EQ(::stat((dir.path() / "f").c_str(), &own), 0);
    ASSERT_EQ(folder.statChild("f", false, st), 0);
    EXPECT_EQ(st.kind, EntryKind::RegularFile);
    EXPECT_EQ(st.size, 1u);
    EXPECT_EQ(st.allocated, static_cast<uint64_t>(own.st_blocks) * 512);
    EXPECT_EQ(st.inode, static_cast<uint64_t>(own.st_ino));
    EXPECT_EQ(st.device, static_cast<uint64_t>(own.st_dev));
    EXPECT_EQ(st.mtimeNs, int64_t{own.st_mtim.tv_sec} * 1'000'000'000 + own.st_mtim.tv_nsec);
    EXPECT_EQ(st.ctimeNs, int64_t{own.st_ctim.tv_sec} * 1'000'000'000 + own.st_ctim.tv_nsec);
    ASSERT_EQ(::stat(dir.path().c_str(), &own), 0);
    ASSERT_EQ(folder.statSelf(st), 0);
    EXPECT_EQ(st.kind, EntryKind::Directory);
    EXPECT_EQ(st.inode, static_cast<uint64_t>(own.st_ino));
    EXPECT_EQ(st.mtimeNs, int64_t{own.st_mtim.tv_sec} * 1'000'000'000 + own.st_mtim.tv_nsec);
    Folder child;
    EXPECT_EQ(folder.openChild("l", false, child), ENOTDIR);
}

// A folder whose names take several reads of the kernel's listing: each entry
// comes once, none is lost between two reads.
TEST(FileTree, ListingOfALargeFolderHasEachEntryOnce) {
    TestFolder dir;
    constexpr int kFiles = 600;  // of 200-byte names: some 130 KiB of listing
    for (int i = 0; i < kFiles; ++i) {
        std::string name = std::to_string(i);
        name.resize(200, 'n');
        std::ofstream(dir.path() / name) << "x";
    }
    Folder folder;
    ASSERT_EQ(Folder::open(dir.path(), folder), 0);
    std::vector<FolderEntry> entries;
    ASSERT_EQ(folder.list(entries), 0);
    std::map<std::string, int> seen;
    for (const auto& e : entries) {
        EXPECT_EQ(e.kind, EntryKind::RegularFile) << e.name;
        ++seen[e.name];
    }
    EXPECT_EQ(entries.size(), size_t(kFiles));
    EXPECT_EQ(seen.size(), size_t(kFiles));
}

// A sparse file of 1 GiB with three small pieces of data: the copy has the
// same size and bytes, and takes the room of its data only.
TEST(FileTree, HolesAreCopiedAsHoles) {
    TestFolder dir;
    constexpr off_t kSize = off_t{1} << 30;
    const std::string piece(4096, 'd');
    {
        int fd = ::open((dir.path() / "disk.img").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kSize), 0);
        for (off_t at : {off_t{0}, kSize / 2 + 12345, kSize - 100})
            ASSERT_EQ(::pwrite(fd, piece.data(), std::min<off_t>(4096, kSize - at), at),
                      std::min<off_t>(4096, kSize - at));
        ::close(fd);
    }
    struct stat src {};
    ASSERT_EQ(::stat((dir.path() / "disk.img").c_str(), &src), 0);
    ASSERT_LT(src.st_blocks * 512, 1 << 20) << "the test folder keeps no holes";

    fs::create_directory(dir.path() / "out");
    Folder from, to;
    ASSERT_EQ(Folder::open(dir.path(), from), 0);
    ASSERT_EQ(Folder::open(dir.path() / "out", to), 0);
    EntryStat st;
    ASSERT_EQ(from.statChild("disk.img", false, st), 0);
    std::string temp;
    uint64_t copied = 0;
    ASSERT_EQ(copyToTemporary(from, "disk.img", st, to, "disk.img", {}, temp, copied), 0);
    EXPECT_LT(copied, uint64_t{1} << 20);  // data only

    const fs::path copy = dir.path() / "out" / temp;
    struct stat out {};
    ASSERT_EQ(::stat(copy.c_str(), &out), 0);
    EXPECT_EQ(out.st_size, kSize);
    EXPECT_LT(out.st_blocks * 512, 1 << 20);
    int a = ::open((dir.path() / "disk.img").c_str(), O_RDONLY);
    int b = ::open(copy.c_str(), O_RDONLY);
    for (off_t at : {off_t{0}, off_t{4096}, kSize / 4, kSize / 2 + 12000, kSize - 4196}) {
        std::string x(8192, '\0'), y(8192, '\0');
        const ssize_t n = ::pread(a, x.data(), x.size(), at);
        ASSERT_EQ(::pread(b, y.data(), y.size(), at), n) << at;
        EXPECT_TRUE(x == y) << "bytes differ near " << at;
    }
    ::close(a);
    ::close(b);
}

// Data and then a hole up to the end: the copy keeps the whole length, and a
// file whose blocks cover it is copied whole, however it was written.
TEST(FileTree, ATrailingHoleKeepsTheLength) {
    TestFolder dir;
    constexpr off_t kSize = off_t{64} << 20;
    {
        int fd = ::open((dir.path() / "tail.img").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(::ftruncate(fd, kSize), 0);
        ::close(fd);
    }
    std::ofstream(dir.path() / "full.txt") << std::string(10000, 'x');
    fs::create_directory(dir.path() / "out");
    Folder from, to;
    ASSERT_EQ(Folder::open(dir.path(), from), 0);
    ASSERT_EQ(Folder::open(dir.path() / "out", to), 0);
    for (const std::string name : {"tail.img", "full.txt"}) {
        EntryStat st;
        ASSERT_EQ(from.statChild(name, false, st), 0);
        std::string temp;
        uint64_t copied = 0;
        ASSERT_EQ(copyToTemporary(from, name, st, to, name, {}, temp, copied), 0) << name;
        EXPECT_EQ(fs::file_size(dir.path() / "out" / temp), st.size) << name;
        EXPECT_TRUE(wholeFile(dir.path() / name) == wholeFile(dir.path() / "out" / temp)) << name;
    }
}

// A FAT32 volume with clusters larger than a block of the source, through
// fusefat: it refuses a write that starts past the end of a file's last
// cluster, and to make a file longer by truncating it. Copied with the holes
// left to the target (as to a type not known to refuse), the copy begins
// again with the holes written as zeros; copied as to fusefat, they are
// written at once. Either way the copy is equal and only data counts as
// copied.
TEST(FileTree, HolesATargetRefusesAreWrittenAsZeros) {
    TestFolder dir;
    fs::create_directories(dir.path() / "volume");
    MountedImage volume(ImageFileSystem::Fat32, dir.path() / "volume", 600, {"-s", "16"});
    ASSERT_TRUE(volume.mounted()) << volume.whyNot();
    constexpr off_t kKiB = 1024;
    const struct {
        const char* name;
        off_t size;
        std::vector<off_t> data;  // 4 KiB at each
    } files[] = {
        {"data-hole-data", 200 * kKiB, {0, 100 * kKiB}},
        {"data-then-a-hole", 200 * kKiB, {0}},
        {"a-hole-then-data", 200 * kKiB, {100 * kKiB}},
    };
    Folder from, to;
    ASSERT_EQ(Folder::open(dir.path(), from), 0);
    ASSERT_EQ(Folder::open(volume.root(), to), 0);
    for (const auto& f : files) {
        const int fd = ::open((dir.path() / f.name).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, f.size), 0);
        for (off_t at : f.data)
            ASSERT_EQ(::pwrite(fd, std::string(4096, 'd').data(), 4096, at), 4096);
        ::close(fd);
        for (bool zeros : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (zeros ? ", holes as zeros" : ", holes left"));
            EntryStat st;
            ASSERT_EQ(from.statChild(f.name, false, st), 0);
            ASSERT_LT(st.allocated, st.size);
            std::string temp;
            uint64_t copied = 0;
            ASSERT_EQ(
                copyToTemporary(from, f.name, st, to, f.name, {}, temp, copied, nullptr, zeros), 0);
            EXPECT_EQ(copied, 4096 * f.data.size());
            const std::string x = wholeFile(dir.path() / f.name);
            const std::string y = wholeFile(volume.root() / temp);
            EXPECT_EQ(y.size(), x.size());
            EXPECT_TRUE(x == y);
            fs::remove(volume.root() / temp);
        }
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(volume.root())) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{});
}
