/*
 * Removes the temporary copies an interrupted run left in a target folder. leftoverTemporaries and
 * foldersWithoutSource compare a source listing with a target listing by name. removeLeftovers
 * lists the target unless it was handed a listing, removes the temporaries in it, then calls
 * removeAllLeftovers on each target folder that has no source folder. removeAllLeftovers clears
 * such a folder's whole tree with an explicit stack of open folders. A folder that cannot be
 * opened or listed is passed over without error.
 */
#include "leftovers.h"

#include <string_view>
#include <unordered_set>
#include <utility>

namespace dirsync {

namespace {

// Every temporary copy in the folder name of parent and below; links are
// not followed.
void removeAllLeftovers(const platform::Folder& parent, const std::string& name) {
    struct Level {
        platform::Folder folder;
        std::vector<std::string> below;
    };
    // A stack of open folders, deepest last; each level keeps the names of the subfolders it has
    // yet to visit.
    std::vector<Level> levels(1);
    if (parent.openChild(name, false, levels.back().folder) != 0) return;
    for (bool entered = true; !levels.empty();) {
        Level& level = levels.back();
        // True only on a level's first visit, so each folder is listed once and not again when the
        // walk returns to it from a child.
        if (entered) {
            std::vector<platform::FolderEntry> here;
            if (level.folder.list(here) == 0) {
                // An empty source protects nothing, so every regular file with a temporary's name
                // here is removed.
                for (const std::string& temp : leftoverTemporaries({}, here))
                    level.folder.removeChild(temp);
                for (const auto& e : here)
                    if (e.kind == platform::EntryKind::Directory) level.below.push_back(e.name);
            }
        }
        if (level.below.empty()) {
            levels.pop_back();
            entered = false;
            continue;
        }
        Level next;
        const std::string child = std::move(level.below.back());
        level.below.pop_back();
        // A child that cannot be opened is skipped; with entered false the loop goes on to the
        // parent's next subfolder.
        entered = level.folder.openChild(child, false, next.folder) == 0;
        if (entered) levels.push_back(std::move(next));
    }
}

}  // namespace

std::vector<std::string> leftoverTemporaries(const std::vector<platform::FolderEntry>& source,
                                             const std::vector<platform::FolderEntry>& target) {
    // Pointers into target avoid copying names that turn out to be the source's own.
    std::vector<const std::string*> candidates;
    for (const auto& e : target) {
        if (e.kind == platform::EntryKind::RegularFile && platform::isTemporaryName(e.name))
            candidates.push_back(&e.name);
    }
    std::vector<std::string> ours;
    if (candidates.empty()) return ours;
    // The views point into source's names, which outlive this set.
    std::unordered_set<std::string_view> inSource;
    for (const auto& e : source) inSource.insert(e.name);
    for (const std::string* name : candidates) {
        if (!inSource.count(*name)) ours.push_back(*name);
    }
    return ours;
}

std::vector<std::string> foldersWithoutSource(const std::vector<platform::FolderEntry>& source,
                                              const std::vector<platform::FolderEntry>& target) {
    std::vector<std::string> gone;
    // A name the source holds as a file or a link is no folder the walk enters.
    std::unordered_set<std::string_view> inSource;
    for (const auto& e : source)
        if (e.kind == platform::EntryKind::Directory) inSource.insert(e.name);
    for (const auto& e : target) {
        if (e.kind == platform::EntryKind::Directory && !inSource.count(e.name))
            gone.push_back(e.name);
    }
    return gone;
}

void removeLeftovers(const std::vector<platform::FolderEntry>& source,
                     const platform::Folder& target,
                     const std::vector<platform::FolderEntry>* inTarget) {
    std::vector<platform::FolderEntry> listed;
    if (!inTarget) {
        if (target.list(listed) != 0) return;
        // Points at the local listing, which lives until the function returns.
        inTarget = &listed;
    }
    for (const std::string& name : leftoverTemporaries(source, *inTarget)) target.removeChild(name);
    for (const std::string& name : foldersWithoutSource(source, *inTarget))
        removeAllLeftovers(target, name);
}

}  // namespace dirsync
