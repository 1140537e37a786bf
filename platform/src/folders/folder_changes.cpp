#include "platform/folder_changes.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

// Entries made, removed or renamed, and the end of the folder's own watch;
// no write to a file, so a busy folder's writes do not fill the queue.
constexpr uint32_t kEntryChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kNotices = kEntryChanges | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kFolderItself = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

// File systems that only this kernel changes, so every change raises a
// notice: local ones, and FUSE ones whose driver owns a block device.
bool changedOnlyHere(const std::string& type) {
    static const char* const kTypes[] = {"ext2",  "ext3",  "ext4",   "xfs",   "btrfs",
                                         "tmpfs", "f2fs",  "vfat",   "msdos", "exfat",
                                         "ntfs",  "ntfs3", "fuseblk"};
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

}  // namespace

struct FolderChanges::State {
    int fd = -1;
    std::mutex mutex;
    bool lost = false;                             // the kernel dropped notices
    std::unordered_map<int, bool> entriesChanged;  // by watch
    std::map<uint64_t, bool> reliable;             // by device

    // Takes in what the kernel has queued; under the lock.
    void readNotices() {
        alignas(inotify_event) char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // EAGAIN: none left. Anything else: nothing more can be told.
                if (n == 0 || errno != EAGAIN) lost = true;
                return;
            }
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (e->mask & IN_Q_OVERFLOW) {
                    lost = true;
                    continue;
                }
                auto it = entriesChanged.find(e->wd);
                if (it == entriesChanged.end()) continue;
                if (e->mask & (kEntryChanges | kFolderItself)) it->second = true;
            }
        }
    }
};

FolderChanges::FolderChanges() : state_(std::make_unique<State>()) {
    state_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

FolderChanges::~FolderChanges() {
    if (state_->fd >= 0) ::close(state_->fd);
}

int FolderChanges::watch(const Folder& folder, uint64_t device) {
    State& s = *state_;
    if (s.fd < 0) return -1;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto known = s.reliable.find(device);
        if (known == s.reliable.end())
            known = s.reliable.emplace(device, changedOnlyHere(folder.fileSystemType())).first;
        if (!known->second) return -1;
    }
    const int wd = ::inotify_add_watch(s.fd, folder.pathWhileOpen().c_str(), kNotices);
    if (wd < 0) return -1;
    std::lock_guard<std::mutex> lock(s.mutex);
    // A folder watched again keeps what was noticed since its first watch.
    s.entriesChanged.try_emplace(wd, false);
    return wd;
}

bool FolderChanges::entriesChanged(int id) {
    State& s = *state_;
    if (id < 0 || s.fd < 0) return true;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.readNotices();
    auto it = s.entriesChanged.find(id);
    return s.lost || it == s.entriesChanged.end() || it->second;
}

}  // namespace platform
