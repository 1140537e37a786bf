#include "iso/iso_scan.h"

#include <algorithm>
#include <cstring>

#include "platform/file_tree.h"

namespace vaultora::iso {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;

int64_t Seconds(int64_t ns) {
    return ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
}

class Walk {
  public:
    IsoStatus Folder(const platform::Folder& folder, IsoEntry& dir, const fs::path& path) {
        std::vector<platform::FolderEntry> listed;
        if (folder.list(listed) != 0) return {};  // a folder that cannot be listed has no children
        for (const auto& item : listed) {
            platform::EntryStat st;
            if (folder.statChild(item.name, false, st) != 0) continue;
            const fs::path itemPath = path / item.name;
            if (st.kind == EntryKind::Directory) {
                // Hidden folders are neither walked nor shown.
                if (item.name[0] == '.') continue;
                if (dir.level >= kDeepestLevel)
                    return IsoStatus::Fatal("Directory is nested too deep");
                if (++directories_ > kMaxDirectories)
                    return IsoStatus::Fatal("Too many directories");
                IsoEntry& child = Add(dir, item.name, st);
                child.name = item.name;
                child.flags = IsoEntry::kDirectory;
                child.level = dir.level + 1;
                if (IsoStatus s = CheckIdentifier(child, itemPath); !s) return s;
                platform::Folder sub;
                if (folder.openChild(item.name, false, sub) == 0) {
                    if (IsoStatus s = Folder(sub, child, itemPath); !s) return s;
                }
            } else if (st.kind == EntryKind::RegularFile) {
                if (item.name == kDateMarker) {
                    dir.date = LocalDate(Seconds(st.mtimeNs));
                    continue;
                }
                if (st.size > kMaxFileSize) {
                    return IsoStatus::Fatal("File is too large: " + itemPath.string());
                }
                IsoEntry& child = Add(dir, item.name, st);
                SplitName split = SplitFileName(item.name);
                child.name = std::move(split.name);
                child.extension = std::move(split.extension);
                child.flags = item.name[0] == '.' ? IsoEntry::kHidden : 0;
                child.size = st.size;
                if (IsoStatus s = CheckIdentifier(child, itemPath); !s) return s;
            }
            // Links and special files have no place in the image.
        }
        return SortChildren(dir, path);
    }

  private:
    static IsoEntry& Add(IsoEntry& dir, const std::string& sourceName,
                         const platform::EntryStat& st) {
        auto child = std::make_unique<IsoEntry>();
        child->sourceName = sourceName;
        child->date = LocalDate(Seconds(st.mtimeNs));
        child->parent = &dir;
        dir.children.push_back(std::move(child));
        return *dir.children.back();
    }

    static IsoStatus CheckIdentifier(const IsoEntry& entry, const fs::path& path) {
        if (RecordIdentifier(entry).size() > kMaxIdentifier) {
            return IsoStatus::Fatal("File name is too long: " + path.string());
        }
        return {};
    }

    static IsoStatus SortChildren(IsoEntry& dir, const fs::path& path) {
        auto& c = dir.children;
        std::sort(c.begin(), c.end(), [](const auto& a, const auto& b) {
            const int order = CompareEntryNames(*a, *b);
            // Folder "a" and file "a." compare equal; the folder goes first.
            return order != 0 ? order < 0 : a->IsDirectory() > b->IsDirectory();
        });
        for (size_t i = 1; i < c.size(); ++i) {
            // "x" and "x." would both be recorded as "x;1".
            if (!c[i]->IsDirectory() && !c[i - 1]->IsDirectory() &&
                CompareEntryNames(*c[i - 1], *c[i]) == 0) {
                return IsoStatus::Fatal("Duplicate file name: " +
                                        (path / RecordIdentifier(*c[i])).string());
            }
        }
        return {};
    }

    size_t directories_ = 1;  // the root
};

}  // namespace

IsoStatus ScanIsoTree(const fs::path& source, IsoTree& tree) {
    tree = IsoTree{};
    tree.source = source;
    tree.root = std::make_unique<IsoEntry>();
    IsoEntry& root = *tree.root;
    root.flags = IsoEntry::kDirectory;
    root.level = 1;

    // A source folder that cannot be listed would make an empty image that
    // passes for complete, and the drive's copy of the tool would be written
    // over with it: refused. (Below the source, such a folder has no children.)
    platform::Folder folder;
    if (platform::Folder::open(source, folder) != 0) {
        return IsoStatus::Fatal("Can't open source directory " + source.string());
    }
    if (IsoStatus s = Walk().Folder(folder, root, source); !s) return s;

    // Breadth first over sorted children is the path-table order.
    tree.directories.push_back(&root);
    for (size_t i = 0; i < tree.directories.size(); ++i) {
        IsoEntry* dir = tree.directories[i];
        dir->pathNumber = static_cast<uint16_t>(i + 1);
        for (const auto& child : dir->children) {
            if (child->IsDirectory()) tree.directories.push_back(child.get());
        }
    }
    return {};
}

}  // namespace vaultora::iso
