#include "leftovers.h"

#include <limits.h>

#include <string_view>
#include <unordered_map>

namespace dirsync {
namespace {

using platform::EntryKind;

// ".x." and 12 digits: no temporary name is shorter.
constexpr size_t kShortest = 15;
// What ".NAME." and the digits add to NAME.
constexpr size_t kAdded = 14;

}  // namespace

std::vector<std::string> leftoverTemporaries(const std::vector<platform::FolderEntry>& source,
                                             const std::vector<platform::FolderEntry>& target) {
    std::vector<const std::string*> candidates;
    for (const auto& e : target) {
        if (e.kind == EntryKind::RegularFile && e.name.size() >= kShortest && e.name[0] == '.')
            candidates.push_back(&e.name);
    }
    std::vector<std::string> ours;
    if (candidates.empty()) return ours;

    std::unordered_map<std::string_view, EntryKind> inSource;
    const std::string* longName = nullptr;  // any file whose copy gets the long form
    for (const auto& e : source) {
        inSource.emplace(e.name, e.kind);
        if (e.kind == EntryKind::RegularFile && e.name.size() + kAdded > NAME_MAX)
            longName = &e.name;
    }
    auto isSourceFile = [&](std::string_view name) {
        auto it = inSource.find(name);
        return it != inSource.end() && it->second == EntryKind::RegularFile;
    };
    for (const std::string* name : candidates) {
        if (inSource.count(*name)) continue;
        const std::string_view owner = std::string_view(*name).substr(1, name->size() - kAdded);
        if ((isSourceFile(owner) && platform::isTemporaryNameFor(*name, owner)) ||
            (longName && platform::isTemporaryNameFor(*name, *longName))) {
            ours.push_back(*name);
        }
    }
    return ours;
}

}  // namespace dirsync
