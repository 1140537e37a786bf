// Notices of entries made, removed or renamed in watched folders, for a tool
// that lists a folder tree twice and need not list an unchanged folder again.
// They tell nothing of a file's data: a write through another hard link,
// through kernel AIO or through a mapping raises no notice in the folder, so
// a file is looked at again whatever the notices say.
#pragma once

#include <cstdint>
#include <memory>

#include "bytes/export.h"
#include "platform/file_tree.h"

namespace platform {

class OUR_PLATFORM_API FolderChanges {
  public:
    FolderChanges();
    ~FolderChanges();
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    // Starts watching folder, whose own stat gave device; a change made
    // before the call may go unnoticed. Answers the watch's number, or -1
    // where notices cannot be relied on: a file system that may be changed
    // other than through this kernel (network and FUSE ones but those on a
    // block device, overlays), or no watch left.
    int watch(const Folder& folder, uint64_t device);
    // Whether an entry may have been made, removed or renamed in the folder
    // watched as id since its watch began: true unless the notices tell
    // that none was (the folder itself moved or removed, notices lost).
    bool entriesChanged(int id);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
