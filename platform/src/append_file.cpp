/*
 * Appends text to files kept owner-only. appendToFile opens, writes and closes on each call, while
 * AppendingFile keeps one descriptor open across appends and reopens it when the file at its path
 * was removed or replaced. Both appendToOpen and append call isOpenAt and then stillThere, which
 * compares the path's device and inode with those recorded by the last open. checked_ holds the
 * steady time of the last matching path check. appendToOpen never opens anything, so a caller that
 * gets kNotOpen falls back to append.
 */
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Opens for appending, creating 0600; a file an older build made readable by
// others is narrowed (where it is ours). Its identity goes to st.
int openForAppend(const char* path, struct stat& st) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // A failed fstat hands back a zeroed st rather than a stale one; the descriptor is still
    // returned.
    if (::fstat(fd, &st) != 0) {
        st = {};
    } else if ((st.st_mode & 077) != 0) {
        ::fchmod(fd, st.st_mode & 0700);
    }
    return fd;
}

// One write normally takes all; the loop only covers a signal or a full disk.
bool writeAll(int fd, std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        // A short write moves p forward and loops for the rest, and EINTR retries; any other error
        // stops with part of data already appended.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

int64_t steadyNow() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

}  // namespace

bool appendToFile(const std::filesystem::path& path, std::string_view data) {
    struct stat st {};
    const int fd = openForAppend(path.c_str(), st);
    if (fd < 0) return false;
    bool ok = writeAll(fd, data);
    if (::close(fd) != 0) ok = false;
    return ok;
}

AppendingFile::~AppendingFile() {
    close();
}

void AppendingFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool AppendingFile::stillThere() const {
    struct stat st {};
    // An st_nlink of 0 means the open file was unlinked, so appends would reach no visible file;
    // the mode is narrowed again on every call.
    if (::fstat(fd_, &st) != 0 || st.st_nlink == 0) return false;
    if ((st.st_mode & 077) != 0) ::fchmod(fd_, st.st_mode & 0700);
    const int64_t now = steadyNow();
    // Path checks are rate-limited: within recheck_ of the last match only the descriptor is
    // checked. Both sides are counted in steady_clock ticks.
    if (now - checked_.load(std::memory_order_relaxed) <
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(recheck_).count())
        return true;
    // A check that fails is not recorded: append() looks again and reopens.
    if (::stat(path_.c_str(), &st) != 0 || uint64_t(st.st_dev) != device_ ||
        uint64_t(st.st_ino) != inode_)
        return false;
    checked_.store(now, std::memory_order_relaxed);
    return true;
}

AppendingFile::Appended AppendingFile::appendToOpen(const std::string& path,
                                                    std::string_view data) const {
    if (!isOpenAt(path) || !stillThere()) return Appended::kNotOpen;
    return writeAll(fd_, data) ? Appended::kWritten : Appended::kFailed;
}

bool AppendingFile::append(const std::string& path, std::string_view data) {
    if (!isOpenAt(path) || !stillThere()) {
        close();
        struct stat st {};
        const int fd = openForAppend(path.c_str(), st);
        if (fd < 0) return false;
        fd_ = fd;
        path_ = path;
        device_ = uint64_t(st.st_dev);
        inode_ = uint64_t(st.st_ino);
        checked_.store(steadyNow(), std::memory_order_relaxed);
    }
    return writeAll(fd_, data);
}

bool stdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace platform
