#include "platform/named_ipc.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "ipc_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockSuffix = ".lock";
constexpr const char* kBlockSuffix = ".shm";

bool validName(std::string_view name) {
    if (name.empty() || name.size() > 100) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return name != "." && name != "..";
}

std::optional<fs::path> sceneRoot() {
    const char* root = std::getenv("DRIVESIM_ROOT");
    if (!root || !*root) return std::nullopt;
    return fs::path(root);
}

// A scene's objects live in the scene and go with it; the others in the
// user's own folder (ipc_folder.h).
Result<ipc_folder::Choice> folderFor(const std::optional<fs::path>& scene) {
    if (scene) return Result<ipc_folder::Choice>::of({*scene, *scene / ".ipc"});
    const uid_t uid = ::getuid();
    ipc_folder::Places places = ipc_folder::Places::ofSystem();
    Result<ipc_folder::Choice> chosen = ipc_folder::choose(uid, places);
    if (chosen || uid == 0) return chosen;
    // Below the home folder only without a runtime folder: every lock and
    // block opened would otherwise ask the password database.
    places.home = ipc_folder::homeOf(uid);
    return ipc_folder::choose(uid, places);
}

// The folder, made when missing; refused when another user owns it or
// others may use it, so nobody can plant an object for us.
Result<fs::path> ipcFolder() {
    Result<ipc_folder::Choice> chosen = folderFor(sceneRoot());
    if (!chosen) return Result<fs::path>::failure(std::move(chosen.status));
    return ipc_folder::make(chosen.value, ::getuid());
}

fs::path objectPath(std::string_view name, const char* suffix) {
    Result<ipc_folder::Choice> chosen = folderFor(sceneRoot());
    if (!chosen) return {};
    return chosen.value.folder / (std::string(name) + suffix);
}

Status objectFailure(const char* kind, std::string_view name, const Status& why) {
    return Status::failure(why.error,
                           std::string(kind) + " " + std::string(name) + ": " + why.message);
}

Status fileFailure(const char* kind, const fs::path& path, const char* what, int error) {
    return Status::failure(error, std::string(kind) + " " + path.string() + ": " + what +
                                      " (errno " + std::to_string(error) + ", " +
                                      std::strerror(error) + ")");
}

int openObject(const fs::path& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// True while path still names the file open on fd. An object file is removed
// only by someone holding its flock exclusively, so a lock taken on a file
// that path no longer names is a lock nobody else sees: take it again.
bool stillNamed(int fd, const fs::path& path) {
    struct stat open {
    }, named{};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Removes the object file on fd when nobody else holds it; closes fd.
void closeAndRemoveIfUnused(int fd, const fs::path& path) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, path)) ::unlink(path.c_str());
    ::close(fd);
}

}  // namespace

fs::path namedLockPath(std::string_view name) {
    return objectPath(name, kLockSuffix);
}

fs::path sharedBlockPath(std::string_view name) {
    return objectPath(name, kBlockSuffix);
}

std::unique_ptr<NamedLock> NamedLock::open(std::string_view name) {
    Status why;
    return open(name, why);
}

std::unique_ptr<NamedLock> NamedLock::open(std::string_view name, Status& why) {
    why = {};
    if (!validName(name)) {
        why = Status::failure(EINVAL, "named lock " + std::string(name) + ": not a valid name");
        return nullptr;
    }
    Result<fs::path> dir = ipcFolder();
    if (!dir) {
        why = objectFailure("named lock", name, dir.status);
        return nullptr;
    }
    fs::path path = dir.value / (std::string(name) + kLockSuffix);
    int fd = openObject(path);
    if (fd < 0) {
        why = fileFailure("named lock", path, "cannot be opened", errno);
        return nullptr;
    }
    return std::unique_ptr<NamedLock>(new NamedLock(fd, std::move(path)));
}

// Holders use the object's own file; when nobody holds it, the last one to
// let go removes it, as the system drops a named object with its last handle.
NamedLock::~NamedLock() {
    closeAndRemoveIfUnused(fd_, path_);
}

bool NamedLock::lock(std::chrono::milliseconds timeout) {
    return take(timeout).ok();
}

Status NamedLock::take(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    if (!threads_.try_lock_until(deadline)) {
        return fileFailure("named lock", path_, "held by another thread", EWOULDBLOCK);
    }
    auto pause = std::chrono::milliseconds(1);
    Status why;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            if (stillNamed(fd_, path_)) return Status::success();
            // Removed by a last user meanwhile: lock the file the name has now.
            int fresh = openObject(path_);
            if (fresh < 0) {
                why = fileFailure("named lock", path_, "cannot be opened again", errno);
                break;
            }
            ::close(fd_);
            fd_ = fresh;
            continue;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            why = fileFailure("named lock", path_, "cannot be locked", errno);
            break;
        }
        if (Clock::now() >= deadline) {
            why = fileFailure("named lock", path_, "held by another", EWOULDBLOCK);
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
    ::flock(fd_, LOCK_UN);
    threads_.unlock();
    return why;
}

void NamedLock::unlock() {
    ::flock(fd_, LOCK_UN);
    threads_.unlock();
}

std::unique_ptr<SharedBlock> SharedBlock::open(std::string_view name, size_t size) {
    Status why;
    return open(name, size, why);
}

std::unique_ptr<SharedBlock> SharedBlock::open(std::string_view name, size_t size, Status& why) {
    why = {};
    if (!validName(name) || size == 0) {
        why = Status::failure(EINVAL,
                              "shared block " + std::string(name) + ": not a valid name or size");
        return nullptr;
    }
    Result<fs::path> dir = ipcFolder();
    if (!dir) {
        why = objectFailure("shared block", name, dir.status);
        return nullptr;
    }
    fs::path path = dir.value / (std::string(name) + kBlockSuffix);
    const auto failed = [&](int fd, const char* what, int error) {
        if (fd >= 0) ::close(fd);
        why = fileFailure("shared block", path, what, error);
        return nullptr;
    };
    // Every user holds the file shared; only one who gets it alone removes it.
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        fd = openObject(path);
        if (fd < 0) return failed(-1, "cannot be opened", errno);
        while (::flock(fd, LOCK_SH) != 0) {
            if (errno != EINTR) return failed(fd, "cannot be locked shared", errno);
        }
        if (!stillNamed(fd, path)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return failed(-1, "removed under every open", EAGAIN);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed(fd, "cannot be read", errno);
    // A block that someone else created, or made readable to others, is not ours.
    if (st.st_uid != ::getuid()) return failed(fd, "belongs to another user", EPERM);
    if ((st.st_mode & 0077) != 0) return failed(fd, "open to others", EACCES);
    if (static_cast<size_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        return failed(fd, "cannot be sized", errno);
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return failed(fd, "cannot be mapped", errno);
    return std::unique_ptr<SharedBlock>(
        new SharedBlock(static_cast<uint8_t*>(p), size, fd, std::move(path)));
}

SharedBlock::~SharedBlock() {
    ::munmap(data_, size_);
    closeAndRemoveIfUnused(fd_, path_);
}

std::unique_ptr<FolderLock> FolderLock::tryTake(const fs::path& folder, std::error_code& ec) {
    ec.clear();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return nullptr;
    }
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        ec = errno == EWOULDBLOCK ? std::make_error_code(std::errc::resource_unavailable_try_again)
                                  : std::error_code(errno, std::generic_category());
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FolderLock>(new FolderLock(fd));
}

FolderLock::~FolderLock() {
    ::close(fd_);  // lets go of the lock
}

void removeUnusedIpcObjects(const fs::path& sceneRoot) {
    const fs::path dir = folderFor(sceneRoot).value.folder;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) closeAndRemoveIfUnused(fd, it->path());
    }
    ::rmdir(dir.c_str());  // only when nothing is left in use
}

}  // namespace platform
