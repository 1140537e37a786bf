// Notices of changes to the entries of watched folders, for a tool that looks
// at a folder tree twice and need not stat every file the second time: a file
// that no notice names since its folder's watch began is as it was then.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/export.h"
#include "platform/file_tree.h"

namespace platform {

class OUR_PLATFORM_API FolderChanges {
  public:
    // What the notices say of one watched folder.
    struct Since {
        bool everything = true;          // anything may have changed in it
        bool entriesChanged = true;      // an entry was made, removed or renamed
        std::vector<std::string> names;  // its entries named by a notice, sorted
        bool changed(std::string_view name) const;
    };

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
    // What the notices so far say of the folder watched as id. What they
    // cannot tell: a change made only through a writable memory mapping
    // whose file stays open for writing, and one made through another hard
    // link of the file in an unwatched folder.
    Since since(int id);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
