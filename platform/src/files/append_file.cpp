#include "platform/append_file.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/write_all.h"

namespace platform {
namespace {

// Opens for appending, creating 0600; a file an older build made readable by
// others is narrowed (where it is ours). Its identity goes to st.
int openForAppend(const char* path, struct stat& st) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0) {
        st = {};
    } else if ((st.st_mode & 077) != 0) {
        ::fchmod(fd, st.st_mode & 0700);
    }
    return fd;
}

// What may have happened to a file of the watched folder, or to the folder.
constexpr uint32_t kFolderEvents = IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Counted up in every child fork() makes: an inotify instance inherited from
// the parent shares its events with the parent, so that whichever reads
// them first takes them from the other. A child makes its own.
std::atomic<unsigned> g_forks{0};

void countFork() {
    g_forks.fetch_add(1, std::memory_order_relaxed);
}

unsigned forkGeneration() {
    static const bool counted = ::pthread_atfork(nullptr, nullptr, countFork) == 0;
    (void)counted;
    return g_forks.load(std::memory_order_relaxed);
}

int64_t steadyNow() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

}  // namespace

bool appendToFile(const std::filesystem::path& path, std::string_view data) {
    struct stat st {};
    const int fd = openForAppend(path.c_str(), st);
    if (fd < 0) return false;
    bool ok = writeAll(fd, data) == 0;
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
    closeWatch();
}

bool AppendingFile::watching() const {
    return notify_ >= 0 && folderWatch_ >= 0 && forks_ == forkGeneration();
}

bool AppendingFile::intact() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_nlink == 0) return false;
    if ((st.st_mode & 077) != 0) ::fchmod(fd_, st.st_mode & 0700);
    return true;
}

bool AppendingFile::pathDue() const {
    return steadyNow() - checked_.load(std::memory_order_relaxed) >=
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(recheck_).count();
}

// A check that fails is not recorded: append() looks again and reopens.
bool AppendingFile::pathLeadsHere() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || uint64_t(st.st_dev) != device_ ||
        uint64_t(st.st_ino) != inode_)
        return false;
    checked_.store(steadyNow(), std::memory_order_relaxed);
    return true;
}

bool AppendingFile::stillThere() const {
    if (watching()) {
        // Readable (or failing): something in the folder changed; append() looks.
        pollfd quiet{notify_, POLLIN, 0};
        if (::poll(&quiet, 1, 0) != 0) return false;
    } else if (!intact()) {
        return false;
    }
    return !pathDue() || pathLeadsHere();
}

bool AppendingFile::lookedAt() {
    if (!watching()) return stillThere();
    if (drainWatch()) return intact() && pathLeadsHere();
    return !pathDue() || pathLeadsHere();
}

AppendingFile::Appended AppendingFile::appendToOpen(const std::string& path,
                                                    std::string_view data) const {
    if (!isOpenAt(path) || !stillThere()) return Appended::kNotOpen;
    return writeAll(fd_, data) == 0 ? Appended::kWritten : Appended::kFailed;
}

bool AppendingFile::append(const std::string& path, std::string_view data) {
    if (!isOpenAt(path) || !lookedAt()) {
        if (!open(path)) return false;
    }
    return writeAll(fd_, data) == 0;
}

// The folder is watched before the file is opened: whatever happens to the
// file after the open is in the watch.
bool AppendingFile::open(const std::string& path) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
    watchFolderOf(path);
    struct stat st {};
    const int fd = openForAppend(path.c_str(), st);
    if (fd < 0) return false;
    fd_ = fd;
    path_ = path;
    device_ = uint64_t(st.st_dev);
    inode_ = uint64_t(st.st_ino);
    checked_.store(steadyNow(), std::memory_order_relaxed);
    return true;
}

void AppendingFile::watchFolderOf(const std::string& path) {
    if (watchKind_ == Watch::none) return;
    if (notify_ >= 0 && forks_ != forkGeneration()) closeWatch();
    if (notify_ < 0) {
        notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        forks_ = forkGeneration();
        if (notify_ < 0) return;  // none to be had: each append looks at the file
    }
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    // Added again at every open: the folder may have been made anew, and the
    // same folder gives the same watch.
    const int watch = ::inotify_add_watch(notify_, folder.c_str(), kFolderEvents);
    if (folderWatch_ >= 0 && watch != folderWatch_) ::inotify_rm_watch(notify_, folderWatch_);
    folderWatch_ = watch;
    drainWatch();
}

// Reads every event there is, true when there was one; which ones they were
// does not matter, as the file is looked at after.
bool AppendingFile::drainWatch() {
    alignas(inotify_event) char events[4096];
    bool any = false;
    for (;;) {
        const ssize_t n = ::read(notify_, events, sizeof events);
        if (n > 0) {
            any = true;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                // The folder went: its watch went with it.
                if (event->wd == folderWatch_ && (event->mask & IN_IGNORED)) folderWatch_ = -1;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Nothing more, or the watch failed: then say so, and the file is looked at.
        return any || (n < 0 && errno != EAGAIN);
    }
}

void AppendingFile::closeWatch() {
    // A watch inherited through fork() is the parent's too: only the
    // descriptor goes, which leaves the parent's as it was.
    if (notify_ >= 0) ::close(notify_);
    notify_ = -1;
    folderWatch_ = -1;
}

bool stdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace platform
