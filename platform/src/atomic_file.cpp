/*
 * Replaces a file's content in one step by writing a randomly named sibling, syncing it and
 * renaming it over the target. It also reads files back whole, and readRegularFile adds a size cap
 * and refuses anything that is not a regular file. The temporary file sits in the target's folder,
 * so the rename stays within one file system.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>

namespace platform {
namespace {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string tempNameFor(const std::filesystem::path& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[24];
    snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
    return path.string() + suffix;
}

}  // namespace

bool writeFileAtomic(const std::filesystem::path& path, std::string_view content, mode_t mode,
                     bool forceMode) {
    struct stat st {};
    // Unless forceMode is set, an existing file keeps its permission bits (setuid, setgid and
    // sticky included), and mode applies only to a new file.
    if (!forceMode && ::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    const std::string temp = tempNameFor(path);
    // O_EXCL makes a clash with an existing file of that name fail instead of opening it.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // open() applies the umask; the mode we were asked for is the one we want.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
    // The temporary file is synced and closed before the rename, so the target name shows either
    // the old content or the complete new content. Any failure removes the temporary file.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, size_t maxBytes,
                                           int* error) {
    // refuse reports err through error when one is given and yields nullopt; the Closer closes fd
    // on every return below.
    auto refuse = [error](int err) -> std::optional<std::string> {
        if (error) *error = err;
        return std::nullopt;
    };
    // Non-blocking: opening a FIFO would otherwise wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(errno);
    if (!S_ISREG(st.st_mode)) return refuse(EINVAL);
    // A maxBytes of 0 admits only an empty file.
    if (static_cast<uint64_t>(st.st_size) > maxBytes) return refuse(EFBIG);
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(errno);
        if (n == 0) break;
        // The file may grow after the size was looked at.
        if (text.size() + static_cast<size_t>(n) > maxBytes) return refuse(EFBIG);
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace platform
