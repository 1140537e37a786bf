// The held folder of file_tree.h: its entries by name under its open
// descriptor, and what its file system keeps of a time.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "folders/file_times.h"
#include "folders/temporary_names.h"
#include "platform/file_names.h"
#include "platform/file_tree.h"
#include "volumes/mountinfo.h"

namespace platform {
namespace {

EntryKind kindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return EntryKind::Directory;
    if (S_ISREG(mode)) return EntryKind::RegularFile;
    if (S_ISLNK(mode)) return EntryKind::Symlink;
    return EntryKind::Other;
}

int64_t statxNs(const struct statx_timestamp& t) {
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
    out.ownedByUs = st.st_uid == ::geteuid();
}

// What the walk and the copy read of an entry: statx asks for no more.
constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_ATIME |
                             STATX_MTIME | STATX_CTIME | STATX_INO | STATX_SIZE | STATX_BLOCKS;

void fill(const struct statx& sx, EntryStat& out) {
    out.kind = kindOfMode(sx.stx_mode);
    out.mtimeNs = statxNs(sx.stx_mtime);
    out.atimeNs = (sx.stx_mask & STATX_ATIME) ? statxNs(sx.stx_atime) : 0;
    out.ctimeNs = (sx.stx_mask & STATX_CTIME) ? statxNs(sx.stx_ctime) : 0;
    out.size = sx.stx_size;
    // A file system that does not count its blocks says nothing of holes.
    out.allocated = (sx.stx_mask & STATX_BLOCKS) ? sx.stx_blocks * 512 : 0;
    out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out.inode = sx.stx_ino;
    out.mode = sx.stx_mode;
    out.links = (sx.stx_mask & STATX_NLINK) ? sx.stx_nlink : 0;
    out.ownedByUs = (sx.stx_mask & STATX_UID) && sx.stx_uid == ::geteuid();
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
    std::string name;
    int err = 0;
    const int fd = makeTemporary(*this, "time", name, err);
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
    if (over) {
        int err = 0;
        const int fd = makeTemporary(*this, "time", other, err);
        if (fd < 0) return false;
        ::close(fd);
    } else {
        other = temporaryNameFor("time");
        if (nameRefused(other) != 0) return false;
    }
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

}  // namespace platform
