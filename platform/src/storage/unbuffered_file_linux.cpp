#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "files/write_all.h"
#include "platform/unbuffered_file.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr size_t kHugePageBytes = size_t(2) << 20;

constexpr uintptr_t roundUp(uintptr_t value, size_t unit) {
    return (value + unit - 1) / unit * unit;
}

// Logical block size of the block device with this number (a partition's
// comes from its disk); 0 when the file system sits on no block device.
uint32_t logicalBlockSize(dev_t device) {
    const fs::path node =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    for (const fs::path& queue : {node / "queue", node / ".." / "queue"}) {
        std::ifstream in(queue / "logical_block_size");
        uint32_t size = 0;
        if (in >> size && size >= 512 && (size & (size - 1)) == 0) return size;
    }
    return 0;
}

// Switches direct transfers on, after the open, and says whether they are: an
// open that asks for them where they are refused (tmpfs before Linux 6.6,
// some FUSE file systems) fails only after it has created the file, and a
// second try would then find its own empty file in the way. Without them a
// file opened for reading first drops what the cache holds of it.
bool goDirect(int fd, bool created) {
    const int status = ::fcntl(fd, F_GETFL);
    const bool direct = status != -1 && ::fcntl(fd, F_SETFL, status | O_DIRECT) == 0;
    if (!direct && !created) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return direct;
}

// What the file system at sv tells, on the block device dev; a simulated
// volume's own size and free space where its medium has them.
Result<FileSystemSpace> spaceOf(const struct statvfs& sv, std::optional<dev_t> device,
                                const std::shared_ptr<const Medium>& medium) {
    FileSystemSpace space;
    // A simulated volume's folder lies on the host's file system: the
    // volume's own size counts, never the host's free space.
    if (medium) {
        if (auto own = medium->space()) {
            space.totalBytes = own->totalBytes;
            space.availableBytes = own->availableBytes;
            space.sectorSize = 512;
            return Result<FileSystemSpace>::of(space);
        }
    }
    space.totalBytes = uint64_t(sv.f_blocks) * sv.f_frsize;
    space.availableBytes = uint64_t(sv.f_bavail) * sv.f_frsize;
    if (sv.f_frsize > 0) space.allocationUnit = sv.f_frsize;
    // File systems without a count of their own (FAT, btrfs) say 0 in all.
    if (sv.f_files > 0) space.availableFiles = uint64_t(sv.f_favail);
    if (device) {
        if (uint32_t sector = logicalBlockSize(*device)) space.sectorSize = sector;
    }
    return Result<FileSystemSpace>::of(space);
}

using Opened = Result<std::unique_ptr<UnbufferedFile>>;

}  // namespace

Result<FileSystemSpace> fileSystemSpace(const fs::path& path) {
    struct statvfs sv {};
    if (path.empty() || ::statvfs(path.c_str(), &sv) != 0)
        return Result<FileSystemSpace>::failure(path.empty() ? ENOENT : errno,
                                                "no file system at " + path.string());
    struct stat st {};
    return spaceOf(sv,
                   ::stat(path.c_str(), &st) == 0 ? std::optional<dev_t>(st.st_dev) : std::nullopt,
                   mediumOf(path));
}

Result<FileSystemSpace> fileSystemSpace(const Folder& folder) {
    struct statvfs sv {};
    if (folder.fd() < 0 || ::fstatvfs(folder.fd(), &sv) != 0)
        return Result<FileSystemSpace>::failure(folder.fd() < 0 ? EBADF : errno,
                                                "no file system at the folder");
    struct stat st {};
    return spaceOf(sv,
                   ::fstat(folder.fd(), &st) == 0 ? std::optional<dev_t>(st.st_dev) : std::nullopt,
                   folder.medium());
}

// A direct transfer pins every page of its buffer and hands the device one
// piece per page run; on 4 KiB pages a 1 MiB transfer is 256 pieces, more
// than many queues take at once, and pinning them costs about as much as the
// transfer itself on a fast device. So a buffer of a huge page or more starts
// on a huge-page boundary and asks for huge pages (a hint: without them it
// works the same, only slower).
AlignedBuffer::AlignedBuffer(size_t size) : size_(size) {
    if (size == 0 || size > SIZE_MAX / 2) return;
    const size_t page = std::max<size_t>(kAlignment, size_t(::sysconf(_SC_PAGESIZE)));
    const size_t align = std::max(size >= kHugePageBytes ? kHugePageBytes : kAlignment, page);
    const size_t length = roundUp(size, page);
    const size_t mapped = length + align - page;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    const uintptr_t base = reinterpret_cast<uintptr_t>(p);
    const uintptr_t start = roundUp(base, align);
    if (start > base) ::munmap(p, start - base);
    if (const size_t tail = mapped - (start - base) - length)
        ::munmap(reinterpret_cast<void*>(start + length), tail);
    data_ = reinterpret_cast<uint8_t*>(start);
    if (align == kHugePageBytes) ::madvise(data_, length, MADV_HUGEPAGE);
}

AlignedBuffer::~AlignedBuffer() {
    if (data_) ::munmap(data_, size_);  // the whole of the last page goes with it
}

UnbufferedFile::~UnbufferedFile() {
    if (fd_ >= 0) ::close(fd_);
}

Opened UnbufferedFile::createNewIn(const Folder& folder, const std::string& name, mode_t mode) {
    if (!folder.mediumPresent()) return Opened::failure(kMediumGone, "create " + name);
    // O_EXCL makes a new file or nothing: it never opens what holds the name.
    const int fd = ::openat(folder.fd(), name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return Opened::failure(errno, "create " + name);
    const bool direct = goDirect(fd, true);
    return Opened::of(
        std::unique_ptr<UnbufferedFile>(new UnbufferedFile(fd, direct, true, folder.medium())));
}

Opened UnbufferedFile::openReadIn(const Folder& folder, const std::string& name) {
    int fd = -1;
    if (int err = folder.openFileChild(name, fd)) return Opened::failure(err, "open " + name);
    const bool direct = goDirect(fd, false);
    return Opened::of(
        std::unique_ptr<UnbufferedFile>(new UnbufferedFile(fd, direct, false, folder.medium())));
}

namespace {

// Whether a transfer may begin: the error of t says why not.
bool ready(int fd, const std::shared_ptr<const Medium>& medium, UnbufferedFile::Transfer& t) {
    t.error = fd < 0 ? EBADF : !mediumPresent(medium) ? kMediumGone : 0;
    return t.error == 0;
}

// Calls step(done) until length bytes are read; a step that reads nothing is
// the end of the file. once: the first step's answer is the whole answer.
template <typename Step>
UnbufferedFile::Transfer readRepeated(int fd, const std::shared_ptr<const Medium>& medium,
                                      size_t length, bool once, Step step) {
    UnbufferedFile::Transfer t;
    if (!ready(fd, medium, t)) return t;
    while (t.bytes < length) {
        const ssize_t n = step(t.bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            t.error = errno;
            break;
        }
        if (n == 0) break;
        t.bytes += size_t(n);
        if (once) break;
    }
    return t;
}

// Whether the medium takes the file growing to end bytes (a medium with a
// space of its own: a simulated volume). end: the write's end; nullopt: at the
// file's position.
bool roomFor(int fd, const std::shared_ptr<const Medium>& medium, std::optional<uint64_t> end,
             size_t length) {
    if (!medium || fd < 0) return true;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return true;  // the write itself will say why
    if (!end) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at < 0) return true;
        end = uint64_t(at) + length;
    }
    return mediumHasRoom(medium, uint64_t(st.st_size), *end);
}

UnbufferedFile::Transfer full() {
    UnbufferedFile::Transfer t;
    t.error = ENOSPC;
    return t;
}

}  // namespace

UnbufferedFile::Transfer UnbufferedFile::write(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (mediumPresent(medium_) && !roomFor(fd_, medium_, std::nullopt, length)) return full();
    Transfer t;
    if (ready(fd_, medium_, t))
        t.error = writeAll(length, t.bytes,
                           [&](size_t done) { return ::write(fd_, p + done, length - done); });
    return t;
}

UnbufferedFile::Transfer UnbufferedFile::read(void* data, size_t length) {
    return readRepeated(fd_, medium_, length, true,
                        [&](size_t) { return ::read(fd_, data, length); });
}

UnbufferedFile::Transfer UnbufferedFile::writeAt(uint64_t offset, const void* data, size_t length) {
    if (mediumPresent(medium_) && !roomFor(fd_, medium_, offset + length, length)) return full();
    Transfer t;
    if (ready(fd_, medium_, t)) t.error = writeAllAt(fd_, data, length, offset, t.bytes);
    return t;
}

UnbufferedFile::Transfer UnbufferedFile::readAt(uint64_t offset, void* data, size_t length) {
    auto* p = static_cast<uint8_t*>(data);
    return readRepeated(fd_, medium_, length, false, [&](size_t done) {
        return ::pread(fd_, p + done, length - done, off_t(offset + done));
    });
}

bool UnbufferedFile::reserve(uint64_t length) {
    if (fd_ < 0 || !writing_ || !mediumPresent(medium_)) return false;
    if (!roomFor(fd_, medium_, length, 0)) {
        errno = ENOSPC;
        return false;
    }
    struct stat before {};
    if (::fstat(fd_, &before) != 0) return false;
    int status;
    do {
        status = ::fallocate(fd_, 0, 0, off_t(length));
    } while (status != 0 && errno == EINTR);
    // A failed reservation (a full volume) can still have grown the file with
    // zeros: give that room back so the file holds only what was written.
    if (status != 0) {
        struct stat after {};
        if (::fstat(fd_, &after) == 0 && after.st_size > before.st_size) {
            static_cast<void>(::ftruncate(fd_, before.st_size));
        }
    }
    return status == 0;
}

Status UnbufferedFile::truncate(uint64_t length) {
    if (fd_ < 0) return Status::failure(EBADF, "truncate");
    if (!mediumPresent(medium_)) return Status::failure(kMediumGone, "truncate");
    return ::ftruncate(fd_, off_t(length)) == 0 ? Status::success()
                                                : Status::failure(errno, "truncate");
}

Result<uint64_t> UnbufferedFile::size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return Result<uint64_t>::failure(fd_ < 0 ? EBADF : errno);
    return Result<uint64_t>::of(uint64_t(st.st_size));
}

Result<FileIdentity> UnbufferedFile::identity() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return Result<FileIdentity>::failure(fd_ < 0 ? EBADF : errno);
    return Result<FileIdentity>::of({uint64_t(st.st_dev), uint64_t(st.st_ino)});
}

Status UnbufferedFile::sync() {
    if (fd_ < 0) return Status::failure(EBADF, "sync");
    int error = mediumPresent(medium_) ? 0 : kMediumGone;
    // Direct writes still leave the file's size and extents in the journal.
    if (writing_ && ::fdatasync(fd_) != 0 && error == 0) error = errno;
    if (writing_ && !direct_) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    return error ? Status::failure(error, "sync") : Status::success();
}

Status UnbufferedFile::close() {
    if (fd_ < 0) return Status::success();
    int error = sync().error;
    if (::close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
    return error ? Status::failure(error, "close") : Status::success();
}

}  // namespace platform
