#include "platform/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "files/write_all.h"
#include "platform/file_names.h"
#include "volumes/mountinfo.h"

namespace platform {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

int64_t toNs(const timespec& t) {
    return int64_t{t.tv_sec} * kSecond + t.tv_nsec;
}

timespec fromNs(int64_t ns) {
    int64_t sec = ns / kSecond;
    int64_t rest = ns % kSecond;
    if (rest < 0) {
        rest += kSecond;
        --sec;
    }
    timespec t{};
    t.tv_sec = static_cast<time_t>(sec);
    t.tv_nsec = static_cast<long>(rest);
    return t;
}

// Both times are always given: exfat-fuse ignores a call that leaves one as it is.
timespec nowOnTheClock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

EntryKind kindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return EntryKind::Directory;
    if (S_ISREG(mode)) return EntryKind::RegularFile;
    if (S_ISLNK(mode)) return EntryKind::Symlink;
    return EntryKind::Other;
}

int64_t toNs(const struct statx_timestamp& t) {
    return int64_t{t.tv_sec} * kSecond + t.tv_nsec;
}

void fill(const struct stat& st, EntryStat& out) {
    out.kind = kindOfMode(st.st_mode);
    out.mtimeNs = toNs(st.st_mtim);
    out.atimeNs = toNs(st.st_atim);
    out.ctimeNs = toNs(st.st_ctim);
    out.size = static_cast<uint64_t>(st.st_size);
    out.allocated = static_cast<uint64_t>(st.st_blocks) * 512;
    out.device = static_cast<uint64_t>(st.st_dev);
    out.inode = static_cast<uint64_t>(st.st_ino);
    out.mode = st.st_mode;
    out.links = static_cast<uint64_t>(st.st_nlink);
}

// What the walk and the copy read of an entry: statx asks for no more.
constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_ATIME | STATX_MTIME |
                             STATX_CTIME | STATX_INO | STATX_SIZE | STATX_BLOCKS;

void fill(const struct statx& sx, EntryStat& out) {
    out.kind = kindOfMode(sx.stx_mode);
    out.mtimeNs = toNs(sx.stx_mtime);
    out.atimeNs = (sx.stx_mask & STATX_ATIME) ? toNs(sx.stx_atime) : 0;
    out.ctimeNs = (sx.stx_mask & STATX_CTIME) ? toNs(sx.stx_ctime) : 0;
    out.size = sx.stx_size;
    // A file system that does not count its blocks says nothing of holes.
    out.allocated = (sx.stx_mask & STATX_BLOCKS) ? sx.stx_blocks * 512 : 0;
    out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out.inode = sx.stx_ino;
    out.mode = sx.stx_mode;
    out.links = (sx.stx_mask & STATX_NLINK) ? sx.stx_nlink : 0;
}

// statx where the kernel (or a sandbox's filter) allows it, else fstatat.
std::atomic<bool> statxRefused{false};

int statAt(int dirFd, const char* name, int flags, EntryStat& out) {
    if (!statxRefused.load(std::memory_order_relaxed)) {
        struct statx sx {};
        if (::statx(dirFd, name, flags, kWanted, &sx) == 0) {
            fill(sx, out);
            return 0;
        }
        if (errno != ENOSYS && errno != EPERM) return errno;
        statxRefused = true;
    }
    struct stat st {};
    if (::fstatat(dirFd, name, &st, flags) != 0) return errno;
    fill(st, out);
    return 0;
}

EntryKind kindOfDirent(unsigned char type) {
    switch (type) {
        case DT_DIR:
            return EntryKind::Directory;
        case DT_REG:
            return EntryKind::RegularFile;
        case DT_LNK:
            return EntryKind::Symlink;
        case DT_UNKNOWN:
            return EntryKind::Missing;  // caller must stat
        default:
            return EntryKind::Other;
    }
}

constexpr size_t kTagDigits = 12;  // 48 random bits
// Every temporary name ends so, whatever the file: a leftover is known as ours
// without its source.
constexpr std::string_view kMarker = ".mirror.";
constexpr std::string_view kSuffix = ".part";

// rsync's pattern: a hidden name beside the target, unique per attempt.
std::string temporaryNameFor(const std::string& name) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char tag[16];
    snprintf(tag, sizeof tag, "%012llx", static_cast<unsigned long long>(rng() >> 16));
    const std::string tail = std::string(kMarker) + tag + std::string(kSuffix);
    const std::string temp = "." + name + tail;
    return temp.size() > NAME_MAX ? tail : temp;
}

bool isTag(std::string_view s) {
    return s.size() == kTagDigits &&
           s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// How the data of one copy moves: the kernel-side copies until the file
// systems refuse them, then the plain loop; and how far it got.
struct CopyRoute {
    bool range = true;
    bool sendfile = true;
    // Gaps before data are written as zeros: the target (fusefat) refuses
    // to make a file longer, or did so.
    bool fillGaps = false;
    bool ended = false;  // the source ended early: it is shorter than it was
    // The target refused a write past a file's end, or to make it longer by
    // truncating it.
    bool refusedPastEnd = false;
    uint64_t end = 0;  // the length written so far
    const std::atomic<char>* stop = nullptr;
    bool stopped() const { return stop && stop->load(std::memory_order_relaxed) != 0; }
};

// What a copy moves between two looks at its stop: a quarter of a second on
// a drive that takes 4 MB/s (fusefat), where one call of the kernel's copy
// would hold it for the whole file.
constexpr uint64_t kStopPiece = uint64_t{1} << 20;

// What a target answers for something it does not do, rather than for a
// failure of its own: to write past a file's end, to make a file there, ...
bool refusal(int err) {
    return err == EPERM || err == EACCES || err == EOPNOTSUPP;
}

// Whether the file system says it has no room for bytes more. fusefat tells
// a full volume by refusing a write (EPERM), and tells no sizes: none there
// either.
bool noRoomFor(int fd, uint64_t bytes) {
    struct statvfs fs {};
    if (::fstatvfs(fd, &fs) != 0) return false;
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < std::max<uint64_t>(bytes, 1);
}

// Writes zeros over [offset, end) of out.
int writeZeros(int out, uint64_t offset, uint64_t end, const Folder& to, const CopyRoute& route) {
    static const std::vector<char> zeros(size_t{128} << 10);  // a FUSE write's most
    while (offset < end) {
        if (!to.mediumPresent()) return kMediumGone;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(end - offset, zeros.size()));
        size_t done = 0;
        if (int err = writeAllAt(out, zeros.data(), want, offset, done, route.stop)) return err;
        offset += want;
    }
    return 0;
}

// Whether an in-kernel copy failed with err because the two file systems do
// not carry it, rather than on either file.
bool notCarried(int err) {
    return err == EXDEV || err == EINVAL || err == EOPNOTSUPP || err == ENOSYS || err == EBADF;
}

// Copies [offset, end) of in to the same place in out. Sets atSource when
// reading failed. The in-kernel copies do not say which file failed: where
// one fails on a file, the plain loop takes the range again, and reads and
// writes apart.
int copyRange(int in, int out, uint64_t offset, uint64_t end, uint64_t& copied, const Folder& from,
              const Folder& to, CopyRoute& route, bool& atSource) {
    constexpr uint64_t kChunk = uint64_t{1} << 30;
    while (offset < end) {
        if (!from.mediumPresent()) {
            atSource = true;
            return kMediumGone;
        }
        if (!to.mediumPresent()) return kMediumGone;
        if (route.stopped()) return ECANCELED;
        size_t want = static_cast<size_t>(std::min(end - offset, kChunk));
        ssize_t n = -1;
        if (route.range) {
            auto inAt = static_cast<loff_t>(offset), outAt = static_cast<loff_t>(offset);
            n = ::copy_file_range(in, &inAt, out, &outAt, want, 0);
            // Nothing copied is the source's end or a target that took
            // nothing; the plain loop tells which.
            if (n == 0) route.sendfile = false;
            if (n == 0 || (n < 0 && errno != EINTR)) {
                route.range = false;
                if (n < 0 && !notCarried(errno)) route.sendfile = false;
                continue;
            }
        } else if (route.sendfile) {
            // sendfile writes at the target's own position. A position the
            // file system refuses lies past the largest file it holds (ext2
            // with 1 KiB blocks: 16 GiB), where a write would say EFBIG.
            if (::lseek(out, static_cast<off_t>(offset), SEEK_SET) < 0)
                return errno == EINVAL ? EFBIG : errno;
            auto inAt = static_cast<off_t>(offset);
            n = ::sendfile(out, in, &inAt, want);
            if (n == 0 || (n < 0 && errno != EINTR)) {
                route.sendfile = false;
                continue;
            }
        } else {
            char buffer[1 << 16];
            n = ::pread(in, buffer, std::min(want, sizeof buffer), static_cast<off_t>(offset));
            if (n < 0 && errno != EINTR) {
                atSource = true;
                return errno;
            }
            size_t done = 0;
            const int err =
                n > 0 ? writeAllAt(out, buffer, static_cast<size_t>(n), offset, done, route.stop)
                      : 0;
            if (err != 0) return err;
        }
        if (n < 0) continue;  // interrupted
        if (n == 0) {
            route.ended = true;
            return 0;
        }
        offset += static_cast<uint64_t>(n);
        copied += static_cast<uint64_t>(n);
    }
    return 0;
}

// Copies the size the caller saw: a file that changes meanwhile keeps a newer
// time than its copy, so the next run copies it again. Only the source's data
// is copied; its holes stay holes where the target's file system keeps them,
// so a sparse disk image takes its data's room, not its size, unless they
// are to be written as zeros (route.fillGaps). A source whose blocks cover
// its size has no holes to look for. copied counts the bytes of data copied.
int copyData(int in, int out, const EntryStat& source, uint64_t& copied, const Folder& from,
             const Folder& to, CopyRoute& route, bool& atSource) {
    const uint64_t size = source.size;
    bool holesKnown = source.allocated < size;
    for (uint64_t at = 0; at < size && !route.ended;) {
        uint64_t dataStart = at, dataEnd = size;
        if (holesKnown) {
            const off_t data = ::lseek(in, static_cast<off_t>(at), SEEK_DATA);
            if (data < 0 && errno == ENXIO) break;  // a hole up to the end
            if (data < 0) {
                holesKnown = false;  // the file system cannot tell: all of it is data
            } else {
                dataStart = static_cast<uint64_t>(data);
                const off_t hole = ::lseek(in, data, SEEK_HOLE);
                if (hole > data) dataEnd = std::min(size, static_cast<uint64_t>(hole));
            }
        }
        if (dataStart >= size) break;
        if (route.fillGaps && dataStart > route.end) {
            if (int err = writeZeros(out, route.end, dataStart, to, route)) return err;
            route.end = dataStart;
        }
        for (uint64_t piece = dataStart; piece < dataEnd && !route.ended; piece = route.end) {
            if (route.stopped()) return ECANCELED;
            const uint64_t pieceEnd = std::min(dataEnd, piece + kStopPiece);
            const uint64_t before = copied;
            if (int err = copyRange(in, out, piece, pieceEnd, copied, from, to, route, atSource)) {
                // Refused at its first byte, past the end: the gap, not the data.
                if (!atSource && copied == before && piece > route.end && refusal(err))
                    route.refusedPastEnd = true;
                return err;
            }
            route.end = pieceEnd;
        }
        at = dataEnd;
    }
    if (route.ended || route.end == size) return 0;
    // A hole at the end is length only; a source cut short meanwhile is not
    // made longer.
    struct stat now {};
    struct stat st {};
    if (::fstat(in, &now) != 0) {
        atSource = true;
        return errno;
    }
    const uint64_t length = std::min(size, static_cast<uint64_t>(now.st_size));
    if (::fstat(out, &st) != 0) return errno;
    const auto held = static_cast<uint64_t>(st.st_size);
    if (held >= length) return 0;
    if (route.fillGaps) {
        const int err = writeZeros(out, held, length, to, route);
        if (err == 0) route.end = length;
        return err;
    }
    if (::ftruncate(out, static_cast<off_t>(length)) == 0) return 0;
    // fusefat makes no file longer by truncating it.
    const int err = errno;
    if (refusal(err)) route.refusedPastEnd = true;
    return err;
}

// Makes a new temporary file for targetName in to; its descriptor, or -1
// with err set.
int makeTemporary(const Folder& to, const std::string& targetName, std::string& tempName,
                  int& err) {
    int out = -1;
    int refused = 0;
    for (int attempt = 0; attempt < 8 && out < 0; ++attempt) {
        tempName = temporaryNameFor(targetName);
        if ((refused = to.nameRefused(tempName)) != 0) break;
        out = ::openat(to.fd(), tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        err = refused != 0 ? refused : errno;
        tempName.clear();
    }
    return out;
}

}  // namespace

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

Folder::Folder(Folder&& other) noexcept : fd_(other.fd_), medium_(std::move(other.medium_)) {
    other.fd_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        medium_ = std::move(other.medium_);
        other.fd_ = -1;
    }
    return *this;
}

int Folder::open(const std::filesystem::path& path, Folder& out) {
    // Watched from before the open, so a pull in between is not missed.
    auto medium = mediumOf(path);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    out = Folder(fd, std::move(medium));
    return out.mediumPresent() ? 0 : kMediumGone;
}

int Folder::openWithoutLinks(const std::filesystem::path& absolute, Folder& out) {
    if (!absolute.is_absolute()) return EINVAL;
    auto medium = mediumOf(absolute);
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    for (const auto& part : absolute.relative_path()) {
        if (part.empty() || part == ".") continue;
        // ".." would name another folder than the path's text does.
        const int next = part == ".." ? -1
                                      : ::openat(fd, part.c_str(),
                                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = part == ".." ? EINVAL : errno;
        struct stat st {};
        // O_DIRECTORY makes a link answer ENOTDIR.
        if (next < 0 && err == ENOTDIR &&
            ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            err = ELOOP;
        ::close(fd);
        if (next < 0) return err;
        fd = next;
    }
    out = Folder(fd, std::move(medium));
    return out.mediumPresent() ? 0 : kMediumGone;
}

std::filesystem::path Folder::pathWhileOpen() const {
    return "/proc/self/fd/" + std::to_string(fd_);
}

int Folder::openChild(const std::string& name, bool follow, Folder& out) const {
    if (!mediumPresent()) return kMediumGone;
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    int fd = ::openat(fd_, name.c_str(), flags);
    if (fd < 0) return errno;
    out = Folder(fd, medium_);
    return 0;
}

int Folder::list(std::vector<FolderEntry>& out) const {
    out.clear();
    if (!mediumPresent()) return kMediumGone;
    // A descriptor of its own, at the folder's start, whoever else lists it.
    int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // Read on the stack: a buffer taken from the heap and given back per
    // folder makes the allocator return its memory to the kernel and fault
    // it in again, on every thread of a backup.
    alignas(dirent64) char buffer[32 * 1024];
    int result = 0;
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result = n < 0 ? errno : 0;
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
            at += e->d_reclen;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            EntryKind kind = kindOfDirent(e->d_type);
            if (kind == EntryKind::Missing) {
                struct stat st {};
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT) continue;  // gone since the listing
                    result = errno;
                    break;
                }
                kind = kindOfMode(st.st_mode);
            }
            out.push_back({name, kind, static_cast<uint64_t>(e->d_ino)});
        }
        if (result != 0) break;
    }
    ::close(fd);
    return result;
}

int Folder::identity(FileIdentity& out) const {
    EntryStat self;
    if (int err = statSelf(self)) return err;
    out = {self.device, self.inode};
    return 0;
}

bool Folder::holds(const std::string& name, EntryKind kind, const FileIdentity& made,
                   int* error) const {
    EntryStat there;
    const int err = statChild(name, false, there);
    if (error) *error = err;
    return err == 0 && there.kind == kind && FileIdentity{there.device, there.inode} == made;
}

bool Folder::isSame(const Folder& other) const {
    FileIdentity mine, theirs;
    return identity(mine) == 0 && other.identity(theirs) == 0 && mine == theirs;
}

int Folder::statChild(const std::string& name, bool follow, EntryStat& out) const {
    if (!mediumPresent()) {
        out = EntryStat{};
        return kMediumGone;
    }
    if (int err = statAt(fd_, name.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, out)) {
        out = EntryStat{};
        // A dangling link is missing too, as the Windows existence test would say.
        return err == ENOENT ? 0 : err;
    }
    return 0;
}

int Folder::statSelf(EntryStat& out) const {
    if (!mediumPresent()) {
        out = EntryStat{};
        return kMediumGone;
    }
    return statAt(fd_, "", AT_EMPTY_PATH, out);
}

int Folder::openFileChild(const std::string& name, int& fd) const {
    fd = -1;
    if (!mediumPresent()) return kMediumGone;
    // Not blocking: what was a file when listed may be a FIFO by now, and
    // its open would wait for a writer that never comes. No terminal either.
    const int opened =
        ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) return errno;
    struct stat st {};
    int err = ::fstat(opened, &st) != 0 ? errno
              : S_ISREG(st.st_mode)     ? 0
              : S_ISDIR(st.st_mode)     ? EISDIR
                                        : EINVAL;
    // A file system (FUSE) may hand the flag on to its reads.
    if (err == 0 && ::fcntl(opened, F_SETFL, 0) != 0) err = errno;
    if (err != 0) {
        ::close(opened);
        return err;
    }
    fd = opened;
    return 0;
}

int Folder::readableChild(const std::string& name) const {
    int fd = -1;
    const int err = openFileChild(name, fd);
    if (fd >= 0) ::close(fd);
    return err;
}

int Folder::makeChild(const std::string& name, mode_t mode) const {
    if (!mediumPresent()) return kMediumGone;
    if (int err = nameRefused(name)) return err;
    return ::mkdirat(fd_, name.c_str(), mode) == 0 ? 0 : errno;
}

int Folder::renameChild(const std::string& from, const std::string& to) const {
    if (!mediumPresent()) return kMediumGone;
    if (int err = nameRefused(to)) return err;
    return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0 ? 0 : errno;
}

int Folder::setLastWriteTime(const std::string& name, int64_t mtimeNs) const {
    if (!mediumPresent()) return kMediumGone;
    const timespec times[2] = {nowOnTheClock(), fromNs(mtimeNs)};
    return ::utimensat(fd_, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int Folder::removeChild(const std::string& name) const {
    if (!mediumPresent()) return kMediumGone;
    return ::unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno;
}

int Folder::removeEmptyChildFolder(const std::string& name) const {
    if (!mediumPresent()) return kMediumGone;
    return ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int Folder::flushFileSystem() const {
    if (!mediumPresent()) return kMediumGone;
    return ::syncfs(fd_) == 0 ? 0 : errno;
}

TimeKeeping Folder::timeKeeping() const {
    struct statfs fs {};
    const int64_t known =
        ::fstatfs(fd_, &fs) == 0 ? timeStepForFileSystem(static_cast<int64_t>(fs.f_type)) : 1;
    if (!mediumPresent()) return TimeKeeping::ofStep(known);
    // An odd second and nine nines: each step a file system may have rounds
    // it down to a time of its own.
    constexpr int64_t kProbe = 1'000'000'001 * kSecond + 999'999'999;
    int fd = -1;
    std::string name;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        name = temporaryNameFor("time");
        if (nameRefused(name) != 0) break;
        fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return TimeKeeping::ofStep(known);
    const timespec times[2] = {fromNs(kProbe), fromNs(kProbe)};
    struct stat st {};
    int64_t step = 0;
    if (::futimens(fd, times) == 0 && ::fstat(fd, &st) == 0)
        step = TimeKeeping::stepFrom(kProbe, toNs(st.st_mtim));
    ::close(fd);
    TimeKeeping keeping = TimeKeeping::ofStep(step > 0 ? step : known);
    // The probe is renamed as copies are placed, to a new name and over a
    // file, and read back: fusefat gives a renamed file the time of the rename.
    const int64_t held = toNs(st.st_mtim);
    keeping.renameKeepsTime = step > 0 && renameKeeps(name, held) && renameKeeps(name, held, true);
    ::unlinkat(fd_, name.c_str(), 0);
    return keeping;
}

bool Folder::renameKeeps(std::string& name, int64_t mtimeNs, bool over) const {
    std::string other;
    for (int attempt = 0; attempt < 8 && other.empty(); ++attempt) {
        other = temporaryNameFor("time");
        if (nameRefused(other) != 0) return false;
        if (!over) break;
        const int fd = ::openat(fd_, other.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return false;
        if (fd < 0) other.clear();
        if (fd >= 0) ::close(fd);
    }
    if (other.empty()) return false;
    // A new name that is taken meanwhile is replaced: it is ours to remove as a leftover.
    if (::renameat(fd_, name.c_str(), fd_, other.c_str()) != 0) {
        if (over) ::unlinkat(fd_, other.c_str(), 0);
        return false;
    }
    name = other;
    struct stat st {};
    return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           toNs(st.st_mtim) == mtimeNs;
}

int64_t Folder::device() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_dev);
}

std::string Folder::fileSystemType() const {
    if (medium_) {
        std::string own = medium_->fileSystemType();
        if (!own.empty()) return own;
    }
    struct statfs fs {};
    if (::fstatfs(fd_, &fs) != 0) return {};
    std::string type = fileSystemTypeOfMagic(static_cast<int64_t>(fs.f_type));
    if (type != "fuse") return type;
    // FUSE mounts share one number; the mount table names the file system.
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return type;
    for (const mountinfo::Mount& m : mountinfo::read("/proc/self/mountinfo")) {
        if (m.major == major(st.st_dev) && m.minor == minor(st.st_dev)) return m.fsType;
    }
    return type;
}

uint64_t Folder::longestName() const {
    struct statfs fs {};
    return ::fstatfs(fd_, &fs) == 0 && fs.f_namelen > 0 ? static_cast<uint64_t>(fs.f_namelen) : 0;
}

uint64_t Folder::largestFile() const {
    const int fd = ::openat(fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return UINT64_MAX;
    // A seek past the largest file is refused (EINVAL): the last offset taken.
    uint64_t taken = 0, refused = uint64_t{1} << 63;
    while (refused - taken > 1) {
        const uint64_t middle = taken + (refused - taken) / 2;
        if (::lseek(fd, static_cast<off_t>(middle), SEEK_SET) >= 0) {
            taken = middle;
        } else {
            refused = middle;
        }
    }
    ::close(fd);
    return taken;
}

bool Folder::mediumStillThere() const {
    if (!mediumPresent()) return false;
    struct statfs fs {};
    struct stat st {};
    if (::fstatfs(fd_, &fs) != 0 || ::fstat(fd_, &st) != 0) return false;
    if (major(st.st_dev) == 0) return true;  // on no block device
    const std::string devices = "/sys/dev/block";
    if (::access(devices.c_str(), F_OK) != 0) return true;  // nothing to ask
    const std::string node =
        devices + "/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    return ::access(node.c_str(), F_OK) == 0;
}

int Folder::nameRefused(std::string_view name) const {
    return medium_ ? medium_->refusesName(name) : 0;
}

int64_t timeStepForFileSystem(int64_t magic) {
    switch (static_cast<uint32_t>(magic)) {
        case 0x4d44u:
            return 2 * kSecond;  // vfat / msdos
        case 0x2011bab0u:
            return 10'000'000;  // exfat
        case 0x65735546u:
            return 10'000'000;  // FUSE: exfat-fuse keeps 10 ms, ntfs-3g finer
        case 0x5346544eu:       // ntfs, ntfs3
        case 0xff534d42u:       // cifs
        case 0xfe534d42u:
            return 100;  // smb2
        default:
            return 1;
    }
}

int64_t roundDownTime(int64_t t, int64_t step) {
    if (step <= 1) return t;
    int64_t rest = t % step;
    return rest >= 0 ? t - rest : t - rest - step;
}

int64_t TimeKeeping::kept(int64_t t) const {
    return roundDownTime(std::clamp(t, earliestNs, latestNs), stepNs);
}

TimeKeeping TimeKeeping::ofStep(int64_t stepNs) {
    TimeKeeping keeping;
    keeping.stepNs = std::max<int64_t>(stepNs, 1);
    if (keeping.stepNs >= 10'000'000) {
        // 1980-01-01 to 2107-12-31 in local time: a day's margin either end
        // for the time zone, on whole multiples of two seconds.
        keeping.earliestNs = int64_t{315'619'200} * kSecond;
        keeping.latestNs = int64_t{4'354'646'400} * kSecond;
    }
    return keeping;
}

int64_t TimeKeeping::stepFrom(int64_t p, int64_t r) {
    constexpr int64_t kSteps[] = {
        1,         10,         100,         1'000,         10'000,       100'000,
        1'000'000, 10'000'000, 100'000'000, 1'000'000'000, 2'000'000'000};
    for (int64_t step : kSteps) {
        if (roundDownTime(p, step) == r) return step;
    }
    return 0;
}

int copyToTemporary(const Folder& from, const std::string& name, const EntryStat& source,
                    const Folder& to, const std::string& targetName, const TimeKeeping& targetTimes,
                    std::string& tempName, uint64_t& copiedBytes, CopySide* failedAt,
                    bool holesAsZeros, const std::atomic<char>* stop) {
    copiedBytes = 0;
    CopySide ignored = CopySide::None;
    CopySide& side = failedAt ? *failedAt : ignored;
    side = CopySide::None;
    if (!from.mediumPresent() || !to.mediumPresent()) return kMediumGone;
    CopyRoute route;
    route.fillGaps = holesAsZeros;
    route.stop = stop;
    if (route.stopped()) return ECANCELED;
    int in = -1;
    if (int err = from.openFileChild(name, in)) {
        side = CopySide::Source;
        return err;
    }

    bool atSource = false;
    int err = 0;
    int out = -1;
    for (;;) {
        out = makeTemporary(to, targetName, tempName, err);
        if (out < 0) {
            ::close(in);
            side = CopySide::Target;
            return refusal(err) && noRoomFor(to.fd(), source.size) ? ENOSPC : err;
        }
        // The new file's entry is made: a simulated volume counts it with the data.
        err = to.hasRoomFor(source.size)
                  ? copyData(in, out, source, copiedBytes, from, to, route, atSource)
                  : ENOSPC;
        if (err == 0 || !route.refusedPastEnd || route.fillGaps) break;
        // Begun again in a new file, with the gaps written as zeros: fusefat's
        // file is not to be trusted after it refused such a write.
        ::close(out);
        ::unlinkat(to.fd(), tempName.c_str(), 0);
        route = CopyRoute{};
        route.fillGaps = true;
        route.stop = stop;
        copiedBytes = 0;
    }
    ::close(in);
    if (err != 0 && !atSource && refusal(err) && noRoomFor(out, source.size - route.end))
        err = ENOSPC;
    if (err == 0 && !from.mediumPresent()) {
        err = kMediumGone;
        atSource = true;
    }
    if (err == 0 && !to.mediumPresent()) err = kMediumGone;
    if (err == 0) {
        if ((source.mode & 0777) != 0600)
            ::fchmod(out, source.mode & 0777);  // FAT and exFAT refuse modes; the copy still counts
        const timespec times[2] = {nowOnTheClock(), fromNs(targetTimes.kept(source.mtimeNs))};
        if (::futimens(out, times) != 0) err = errno;
    }
    if (::close(out) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlinkat(to.fd(), tempName.c_str(), 0);
        tempName.clear();
        side = err == ECANCELED && route.stopped() ? CopySide::None
               : atSource                          ? CopySide::Source
                                                   : CopySide::Target;
    }
    return err;
}

bool isTemporaryName(std::string_view candidate) {
    const size_t tail = kMarker.size() + kTagDigits + kSuffix.size();
    if (candidate.size() < tail) return false;
    const std::string_view end = candidate.substr(candidate.size() - tail);
    if (end.substr(0, kMarker.size()) != kMarker || end.substr(tail - kSuffix.size()) != kSuffix ||
        !isTag(end.substr(kMarker.size(), kTagDigits))) {
        return false;
    }
    // The long form alone, or a hidden file's name before it.
    const size_t before = candidate.size() - tail;
    return before == 0 || (before >= 2 && candidate[0] == '.');
}

}  // namespace platform
