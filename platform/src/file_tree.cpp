/*
 * Walks and writes folders through directory descriptors and copies files into place by way of
 * hidden temporary files. A Folder owns one descriptor plus a watch on the medium beneath it, and
 * its child operations act relative to that descriptor. Most of them return kMediumGone without
 * touching the disk once the medium is reported absent. copyToTemporary copies a source child into
 * a uniquely named temporary beside the target and stamps it with the source's mode and a
 * rounded-up time; renameChild can then move it into place. isTemporaryName recognises such files
 * when they are left over.
 */
#include "platform/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

namespace platform {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

int64_t toNs(const timespec& t) {
    return int64_t{t.tv_sec} * kSecond + t.tv_nsec;
}

timespec fromNs(int64_t ns) {
    int64_t sec = ns / kSecond;
    int64_t rest = ns % kSecond;
    // Division truncates toward zero, so a negative remainder borrows a second: -1 ns becomes -1 s
    // plus 999999999 ns.
    if (rest < 0) {
        rest += kSecond;
        --sec;
    }
    timespec t{};
    t.tv_sec = static_cast<time_t>(sec);
    t.tv_nsec = static_cast<long>(rest);
    return t;
}

EntryKind kindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return EntryKind::Directory;
    if (S_ISREG(mode)) return EntryKind::RegularFile;
    if (S_ISLNK(mode)) return EntryKind::Symlink;
    return EntryKind::Other;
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
    // One generator per thread, seeded once, so threads need no lock.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char tag[16];
    // Shifting out 16 of 64 bits leaves 48, exactly 12 hex digits.
    snprintf(tag, sizeof tag, "%012llx", static_cast<unsigned long long>(rng() >> 16));
    const std::string tail = std::string(kMarker) + tag + std::string(kSuffix);
    const std::string temp = "." + name + tail;
    // For a.txt the name is .a.txt.mirror.<tag>.part; when that would exceed NAME_MAX, the tail
    // alone is used.
    return temp.size() > NAME_MAX ? tail : temp;
}

bool isTag(std::string_view s) {
    return s.size() == kTagDigits &&
           s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Kernel-side copies first; the plain loop serves file systems that offer
// neither. Copies the size the caller saw: a file that changes meanwhile keeps a
// newer time than its copy, so the next run copies it again.
int copyData(int in, int out, uint64_t size, uint64_t& copied, const Folder& from,
             const Folder& to) {
    // Copies go in chunks of at most 1 GiB so the medium is rechecked between them.
    constexpr uint64_t kChunk = uint64_t{1} << 30;
    bool tryRange = true;
    bool trySendfile = true;
    while (copied < size) {
        if (!from.mediumPresent() || !to.mediumPresent()) return kMediumGone;
        size_t want = static_cast<size_t>(std::min(size - copied, kChunk));
        ssize_t n = -1;
        if (tryRange) {
            n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
            // These errors mean the call can't serve this pair of files. The same chunk is retried
            // with sendfile, and copy_file_range is not tried again.
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                          errno == ENOSYS || errno == EBADF)) {
                tryRange = false;
                continue;
            }
        } else if (trySendfile) {
            n = ::sendfile(out, in, nullptr, want);
            if (n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                trySendfile = false;
                continue;
            }
        } else {
            char buffer[1 << 16];
            n = ::read(in, buffer, std::min(want, sizeof buffer));
            // Partial writes loop until the whole read is written. n stays the read count, so
            // copied advances only by data fully written.
            for (ssize_t done = 0; n > 0 && done < n;) {
                ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return errno;
                done += w;
            }
        }
        if (n < 0) {
            // An interrupted call retries the same chunk.
            if (errno == EINTR) continue;
            return errno;
        }
        // A source that shrank ends the copy with success and copied below size.
        if (n == 0) break;  // shorter than it was
        copied += static_cast<uint64_t>(n);
    }
    return 0;
}

}  // namespace

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

// The source gives up its descriptor so that only one destructor closes it.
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
    // When the medium is already gone, out still owns the descriptor but the call reports
    // kMediumGone.
    return out.mediumPresent() ? 0 : kMediumGone;
}

int Folder::openChild(const std::string& name, bool follow, Folder& out) const {
    if (!mediumPresent()) return kMediumGone;
    // Without follow, O_NOFOLLOW makes a symlink in the last component fail instead of being
    // entered.
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    int fd = ::openat(fd_, name.c_str(), flags);
    if (fd < 0) return errno;
    out = Folder(fd, medium_);
    return 0;
}

int Folder::list(std::vector<FolderEntry>& out) const {
    out.clear();
    if (!mediumPresent()) return kMediumGone;
    // The listing gets its own descriptor: closedir() closes what it was given.
    int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int err = errno;
        ::close(fd);
        return err;
    }
    int result = 0;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            // readdir returns null both at the end, with errno still 0, and on error, so errno
            // decides the result.
            result = errno;
            break;
        }
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        EntryKind kind = kindOfDirent(e->d_type);
        // When the file system gives no type, fstatat without following links finds it, so a
        // symlink is still reported as Symlink.
        if (kind == EntryKind::Missing) {
            struct stat st {};
            if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // gone since the listing
                result = errno;
                break;
            }
            kind = kindOfMode(st.st_mode);
        }
        out.push_back({n, kind});
    }
    ::closedir(dir);
    // Entries read before an error stay in out.
    return result;
}

int Folder::statChild(const std::string& name, bool follow, EntryStat& out) const {
    if (!mediumPresent()) {
        out = EntryStat{};
        return kMediumGone;
    }
    struct stat st {};
    // With follow, a link reports its target; without it, the link itself.
    if (::fstatat(fd_, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        out = EntryStat{};
        // A dangling link is missing too, as the Windows existence test would say.
        return errno == ENOENT ? 0 : errno;
    }
    out.kind = kindOfMode(st.st_mode);
    out.mtimeNs = toNs(st.st_mtim);
    out.atimeNs = toNs(st.st_atim);
    out.size = static_cast<uint64_t>(st.st_size);
    out.mode = st.st_mode;
    return 0;
}

int Folder::makeChild(const std::string& name) const {
    if (!mediumPresent()) return kMediumGone;
    return ::mkdirat(fd_, name.c_str(), 0777) == 0 ? 0 : errno;
}

int Folder::renameChild(const std::string& from, const std::string& to) const {
    if (!mediumPresent()) return kMediumGone;
    return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0 ? 0 : errno;
}

int Folder::removeChild(const std::string& name) const {
    if (!mediumPresent()) return kMediumGone;
    return ::unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno;
}

int Folder::flushFileSystem() const {
    if (!mediumPresent()) return kMediumGone;
    return ::syncfs(fd_) == 0 ? 0 : errno;
}

int64_t Folder::timeStepNs() const {
    struct statfs st {};
    // A step of 1 means no rounding; it is also the answer when the file system can't be asked.
    if (::fstatfs(fd_, &st) != 0) return 1;
    return timeStepForFileSystem(static_cast<int64_t>(st.f_type));
}

int64_t Folder::device() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_dev);
}

// Maps a statfs type number to that file system's modification-time granularity in nanoseconds.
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

// Rounds up to a multiple of step so the target's stored time is never earlier than the source's.
// With a 2 s step, 3.5 s becomes 4 s; with a 2 ns step, -3 becomes -2.
int64_t roundUpTime(int64_t t, int64_t step) {
    if (step <= 1) return t;
    int64_t rest = t % step;
    if (rest == 0) return t;
    return rest > 0 ? t - rest + step : t - rest;
}

int copyToTemporary(const Folder& from, const std::string& name, const EntryStat& source,
                    const Folder& to, const std::string& targetName, int64_t targetTimeStep,
                    std::string& tempName, uint64_t& copiedBytes) {
    copiedBytes = 0;
    if (!from.mediumPresent() || !to.mediumPresent()) return kMediumGone;
    // O_NOFOLLOW makes a source that is a symlink fail rather than copy its target.
    int in = ::openat(from.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return errno;

    int out = -1;
    // O_EXCL never reuses an existing name. A clash draws a new tag, up to 8 tries, and any other
    // error stops at once.
    for (int attempt = 0; attempt < 8 && out < 0; ++attempt) {
        tempName = temporaryNameFor(targetName);
        out = ::openat(to.fd(), tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        int err = errno;
        ::close(in);
        return err;
    }

    // The new file's entry is made: a simulated volume counts it with the data.
    int err =
        to.hasRoomFor(source.size) ? copyData(in, out, source.size, copiedBytes, from, to) : ENOSPC;
    ::close(in);
    if (err == 0 && (!from.mediumPresent() || !to.mediumPresent())) err = kMediumGone;
    if (err == 0) {
        // The file was created 0600, so fchmod runs only when the source mode differs.
        if ((source.mode & 0777) != 0600)
            ::fchmod(out, source.mode & 0777);  // FAT and exFAT refuse modes; the copy still counts
        // UTIME_OMIT leaves the access time as it is; only the modification time is set.
        timespec times[2] = {{0, UTIME_OMIT}, fromNs(roundUpTime(source.mtimeNs, targetTimeStep))};
        if (::futimens(out, times) != 0) err = errno;
    }
    // A failing close can report a write error, so it counts when nothing failed before.
    if (::close(out) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlinkat(to.fd(), tempName.c_str(), 0);
        tempName.clear();
    }
    return err;
}

bool isTemporaryName(std::string_view candidate) {
    const size_t tail = kMarker.size() + kTagDigits + kSuffix.size();
    // The tag must be exactly 12 lowercase hex digits between the marker and the suffix.
    if (candidate.size() < tail) return false;
    const std::string_view end = candidate.substr(candidate.size() - tail);
    if (end.substr(0, kMarker.size()) != kMarker || end.substr(tail - kSuffix.size()) != kSuffix ||
        !isTag(end.substr(kMarker.size(), kTagDigits))) {
        return false;
    }
    // The long form alone, or a hidden file's name before it.
    const size_t before = candidate.size() - tail;
    // Example: .a.txt.mirror.<tag>.part passes with 6 characters before the tail, and a tail alone
    // passes with 0. a.txt.mirror.<tag>.part fails because it is not hidden.
    return before == 0 || (before >= 2 && candidate[0] == '.');
}

}  // namespace platform
