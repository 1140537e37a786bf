#include "leftovers.h"

#include <string_view>
#include <unordered_set>

namespace dirsync {

std::vector<std::string> leftoverTemporaries(const std::vector<platform::FolderEntry>& source,
                                             const std::vector<platform::FolderEntry>& target) {
    std::vector<const std::string*> candidates;
    for (const auto& e : target) {
        if (e.kind == platform::EntryKind::RegularFile && platform::isTemporaryName(e.name))
            candidates.push_back(&e.name);
    }
    std::vector<std::string> ours;
    if (candidates.empty()) return ours;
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

}  // namespace dirsync
