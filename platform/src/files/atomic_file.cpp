/*
 * Writes a file in full or not at all, and reads files whole. AtomicFileWriter::create makes a new
 * temporary file beside the target, write() fills it, and commit() syncs it, closes it and renames
 * it over the target. A writer dropped before a successful commit removes its temporary file in
 * its destructor. writeFileAtomic runs these three steps in order and puts the path and errno text
 * into each failure. readFile reads everything, and readRegularFile refuses anything that is not a
 * regular file or that is larger than a given bound.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

#include "files/write_all.h"

namespace platform {
namespace {

// Closes fd when the reader returns, on every path; it is built only after the open has succeeded.
struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
};

// Appends what fd holds from where it stands to its end: 0, or the errno of
// the read that failed; EFBIG past maxBytes (a file may grow while read).
int readAll(int fd, std::string& text, size_t maxBytes) {
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        // The bound is checked before the bytes are kept, so text never holds more than maxBytes.
        // For example, with maxBytes 10, 8 bytes held and a read of 4, the call returns EFBIG and
        // keeps nothing of that read.
        if (text.size() + static_cast<size_t>(n) > maxBytes) return EFBIG;
        text.append(buffer, static_cast<size_t>(n));
    }
}

Result<std::string> unreadable(const std::filesystem::path& path, int error) {
    return Result<std::string>::failure(error, path.string() + ": " + std::strerror(error));
}

// Each thread has its own generator seeded from random_device, which gives sixteen hex digits;
// ".%016llx.tmp" takes 21 characters plus the NUL, within 24. Being beside the target keeps the
// later rename on one file system.
std::string tempNameFor(const std::filesystem::path& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[24];
    snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
    return path.string() + suffix;
}

}  // namespace

Result<std::unique_ptr<AtomicFileWriter>> AtomicFileWriter::create(
    const std::filesystem::path& path, mode_t mode, bool forceMode) {
    using R = Result<std::unique_ptr<AtomicFileWriter>>;
    struct stat st {};
    // An existing target's bits, including setuid, setgid and sticky, replace the requested mode
    // unless forceMode is set; with no target, the mode stays as given.
    if (!forceMode && ::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    std::string temp = tempNameFor(path);
    // O_EXCL makes a name clash fail here rather than reuse another file, and there is no second
    // try.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return R::failure(errno, "cannot create " + temp);
    // open() applies the umask; the mode we were asked for is the one we want.
    if (::fchmod(fd, mode) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return R::failure(error, "cannot set the mode of " + temp);
    }
    return R::of(
        std::unique_ptr<AtomicFileWriter>(new AtomicFileWriter(path, std::move(temp), fd)));
}

// temp_ is cleared only by a successful commit, so this removes the temporary file after a failed
// write or commit but never the renamed target.
AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

Status AtomicFileWriter::write(const void* data, size_t length) {
    if (fd_ < 0) return Status::failure(EBADF, "already committed");
    if (int err = writeAll(fd_, std::string_view(static_cast<const char*>(data), length)))
        return Status::failure(err, "cannot write " + temp_);
    return {};
}

Status AtomicFileWriter::commit() {
    if (fd_ < 0) return Status::failure(EBADF, "already committed");
    // Sync, close, then rename: the data is on disk before the target's name leads to it. fd_
    // becomes -1 even on failure, so a later write or commit answers EBADF, while the kept temp_
    // lets the destructor remove the file.
    int error = ::fsync(fd_) == 0 ? 0 : errno;
    if (::close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
    if (error == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
    if (error != 0) return Status::failure(error, "cannot put " + target_.string() + " in place");
    temp_.clear();
    return {};
}

Status writeFileAtomic(const std::filesystem::path& path, std::string_view content, mode_t mode,
                       bool forceMode) {
    auto refuse = [&path](const Status& step, const char* what) {
        return Status::failure(step.error,
                               path.string() + ": " + what + ": " + std::strerror(step.error));
    };
    auto writer = AtomicFileWriter::create(path, mode, forceMode);
    // On each early return the writer is destroyed, and it removes its temporary file.
    if (!writer) return refuse(writer.status, "cannot create a temporary file beside it");
    if (Status s = writer.value->write(content.data(), content.size()); !s)
        return refuse(s, "cannot write");
    if (Status s = writer.value->commit(); !s) return refuse(s, "cannot put it in place");
    return {};
}

Result<std::string> readFile(const std::filesystem::path& path) {
    auto refuse = [&path](int error) { return unreadable(path, error); };
    // Plain reads: a stream would set up a buffer and a locale for what is
    // mostly a small file, read many times in a drive list.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return refuse(errno);
    const Closer closer{fd};
    std::string text;
    // SIZE_MAX puts no bound on the read.
    if (int err = readAll(fd, text, SIZE_MAX); err != 0) return refuse(err);
    return Result<std::string>::of(std::move(text));
}

Result<std::string> readRegularFile(const std::filesystem::path& path, size_t maxBytes) {
    auto refuse = [&path](int error) { return unreadable(path, error); };
    // Non-blocking: opening a FIFO would otherwise wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(errno);
    const Closer closer{fd};
    struct stat st {};
    // fstat on the open descriptor checks the same file that is then read, not whatever the path
    // leads to later.
    if (::fstat(fd, &st) != 0) return refuse(errno);
    if (!S_ISREG(st.st_mode)) return refuse(EINVAL);
    if (static_cast<uint64_t>(st.st_size) > maxBytes) return refuse(EFBIG);
    std::string text;
    // st_size is only the size at the check: the bound in readAll still catches a file that grows
    // during the read.
    if (int err = readAll(fd, text, maxBytes); err != 0) return refuse(err);
    return Result<std::string>::of(std::move(text));
}

}  // namespace platform
