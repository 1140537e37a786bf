/*
 * Makes a uniquely named file of a given size without writing its data, and lists where a file's
 * data lies by walking SEEK_DATA and SEEK_HOLE. Fd closes each descriptor on every return path.
 */
#include "platform/sparse_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

Status errnoStatus(int error, const std::string& what) {
    return Status::failure(error, what + ": " + std::strerror(error));
}

// It cannot be copied, so each descriptor is closed exactly once.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

Result<std::filesystem::path> createSparseFile(const std::filesystem::path& folder,
                                               const std::string& prefix, uint64_t sizeBytes) {
    using R = Result<std::filesystem::path>;
    // mkostemp replaces the six X's in place, so name then holds the real path that is returned.
    std::string name = (folder / (prefix + "XXXXXX")).string();
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));  // mode 0600
    if (fd.get() < 0) return R::failure(errnoStatus(errno, "create " + name));
    if (::ftruncate(fd.get(), off_t(sizeBytes)) != 0) {
        Status s = errnoStatus(errno, "size " + name);
        ::unlink(name.c_str());
        return R::failure(s);
    }
    return R::of(name);
}

Result<std::vector<FileExtent>> dataExtents(const std::filesystem::path& file) {
    using R = Result<std::vector<FileExtent>>;
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return R::failure(errnoStatus(errno, "open " + file.string()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return R::failure(errnoStatus(errno, "stat " + file.string()));
    const off_t size = st.st_size;
    std::vector<FileExtent> extents;
    off_t at = 0;
    // Example: a 10 MiB file with data in [0,1M) and [4M,5M) yields {0,1M}, then {4M,1M}; from 5M,
    // ENXIO ends the loop. An empty file yields no extents.
    while (at < size) {
        off_t data = ::lseek(fd.get(), at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            // EINVAL at offset 0 means holes cannot be searched, so the whole size counts as data.
            if (errno == EINVAL && at == 0) {
                extents.push_back({0, uint64_t(size)});  // no hole support here
                break;
            }
            return R::failure(errnoStatus(errno, "seek data in " + file.string()));
        }
        off_t hole = ::lseek(fd.get(), data, SEEK_HOLE);
        if (hole < 0) return R::failure(errnoStatus(errno, "seek hole in " + file.string()));
        // This keeps each extent within the size read by fstat, even if the file has grown since.
        if (hole > size) hole = size;
        extents.push_back({uint64_t(data), uint64_t(hole - data)});
        at = hole;
    }
    return R::of(std::move(extents));
}

}  // namespace platform
