// The volumes the tests of links and swapped files run on: a simulated
// drive's (a folder of the host standing for its volume) and the file systems
// users' drives carry, each made on an image and mounted from a loop device
// as a desktop mounts it (testsupport/mounted_image.h). Beside them a folder
// of the host with a file in it: what a link on a volume may lead to, and
// what must stay as it was.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_test_support.h"
#include "platform/unbuffered_file.h"
#include "testsupport/mounted_image.h"
#include "testsupport/test_folder.h"

namespace devicetest {

struct UserVolume {
    std::string name;
    std::filesystem::path root;
    bool links = false;  // its file system holds symbolic links
};

class UserVolumes {
  public:
    // simulated: the simulated drive's volume, listed first.
    explicit UserVolumes(const std::filesystem::path& simulated) {
        volumes_.push_back({"simulated", simulated, HoldsLinks(simulated)});
        for (ImageFileSystem kind : {ImageFileSystem::ExFat, ImageFileSystem::Ntfs,
                                     ImageFileSystem::Fat32, ImageFileSystem::Ext4}) {
            const auto folder = folder_.path() / imageFileSystemName(kind);
            std::filesystem::create_directories(folder);
            auto image = std::make_unique<MountedImage>(kind, folder);
            if (!image->mounted()) {
                ADD_FAILURE() << imageFileSystemName(kind) << ": " << image->whyNot();
                continue;
            }
            volumes_.push_back(
                {imageFileSystemName(kind), image->root(), HoldsLinks(image->root())});
            images_.push_back(std::move(image));
        }
    }
    const std::vector<UserVolume>& all() const { return volumes_; }

    // Removes everything on the volume but what its file system keeps there.
    static void Empty(const UserVolume& v) {
        for (const std::string& name : Names(v)) std::filesystem::remove_all(v.root / name);
    }
    // What is on the volume, by name, but what its file system keeps there.
    static std::vector<std::string> Names(const UserVolume& v) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(v.root)) {
            const std::string name = e.path().filename().string();
            if (name == "lost+found" || name == "System Volume Information" || name[0] == '$')
                continue;
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    static bool HoldsLinks(const std::filesystem::path& root) {
        const auto probe = root / "link.probe";
        const bool made = ::symlink("/", probe.c_str()) == 0;
        if (made) std::filesystem::remove(probe);
        return made;
    }

    TestFolder folder_;
    std::vector<std::unique_ptr<MountedImage>> images_;
    std::vector<UserVolume> volumes_;
};

// A folder of the host with a larger file in it than any test writes.
class HostSide {
  public:
    HostSide() : bytes_(std::string(2 << 20, '\xC5')) {
        std::filesystem::create_directory(folder());
        std::ofstream(file(), std::ios::binary) << bytes_;
    }
    std::filesystem::path folder() const { return dir_.path() / "folder"; }
    std::filesystem::path file() const { return dir_.path() / "large.bin"; }
    // The file holds what it held, and nothing was put into the folder.
    bool Untouched() const {
        return ReadFileBytes(file()) == bytes_ && std::filesystem::is_empty(folder());
    }

  private:
    TestFolder dir_;
    std::string bytes_;
};

// A space probe that tells bytes free on the folder's file system, whatever
// it tells itself (fusefat tells none at all).
inline std::function<platform::Result<platform::FileSystemSpace>(const platform::Folder&)> RoomFor(
    uint64_t bytes) {
    return [bytes](const platform::Folder& folder) {
        auto space = platform::fileSystemSpace(folder);
        if (!space) return space;
        space.value.availableBytes = bytes;
        return space;
    };
}

// The surface scan's files swapped for links and other files, and names
// taken before it runs, on every volume: a scan never reads, writes or
// removes anything but its own files, and one whose file was swapped by its
// verification fails with verifyFailed, its trace telling why the file
// could not be opened ("Error:<errno> open"). leftoverHead: the first bytes
// of a file an earlier scan left as "1.scan". scan(root, beforeVerify) runs
// a quick scan of root, calling beforeVerify between writing and verifying,
// and answers its code.
inline void CheckScanSwaps(
    const UserVolumes& volumes, const std::string& leftoverHead, int verifyFailed,
    const std::function<int(const std::filesystem::path& root,
                            const std::function<void()>& beforeVerify)>& scan) {
    namespace fs = std::filesystem;
    const HostSide host;
    TestFolder copies;
    const fs::path hostCopy = copies.path() / "copy.scan";  // a copy of a scan file on the host
    struct Row {
        const char* what;
        bool links;  // needs a file system that holds them
        std::function<void(const fs::path& root)> plant;
        std::function<void(const fs::path& root)> beforeVerify;
        int error;  // why the verification cannot open 1.scan; 0: the scan passes
        std::function<void(const fs::path& root)> check;  // what was put there stays
    } rows[] = {
        {"a link to a host file carrying the pattern, planted at 1.scan",
         true,
         [&](const fs::path& root) {
             std::ofstream(hostCopy, std::ios::binary) << leftoverHead;
             fs::create_symlink(hostCopy, root / "1.scan");
         },
         {},
         0,
         [&](const fs::path& root) {
             EXPECT_EQ(fs::read_symlink(root / "1.scan"), hostCopy);
             EXPECT_TRUE(ReadFileBytes(hostCopy) == leftoverHead);
         }},
        {"entries planted at 1.scan and 2.scan",
         false,
         [&](const fs::path& root) {
             if (::symlink(host.file().c_str(), (root / "1.scan").c_str()) != 0)
                 std::ofstream(root / "1.scan") << "the user's own";
             fs::create_directory(root / "2.scan");
         },
         {},
         0,
         [&](const fs::path& root) {
             EXPECT_TRUE(fs::is_symlink(root / "1.scan") ||
                         ReadFileBytes(root / "1.scan") == "the user's own");
             EXPECT_TRUE(fs::is_directory(root / "2.scan"));
         }},
        {"1.scan swapped for a link to a host copy of it",
         true,
         {},
         [&](const fs::path& root) {
             std::ofstream(hostCopy, std::ios::binary) << ReadFileBytes(root / "1.scan");
             fs::rename(root / "1.scan", root / "moved.bin");
             fs::create_symlink(hostCopy, root / "1.scan");
         },
         ELOOP,
         [&](const fs::path& root) {
             EXPECT_EQ(fs::read_symlink(root / "1.scan"), hostCopy);
             EXPECT_TRUE(ReadFileBytes(hostCopy) == ReadFileBytes(root / "moved.bin"));
         }},
        {"1.scan swapped for another file of the volume holding the same bytes",
         false,
         {},
         [&](const fs::path& root) {
             // Written, not copied: fusefat takes no kernel-side copy.
             std::ofstream(root / "copy.bin", std::ios::binary) << ReadFileBytes(root / "1.scan");
             fs::rename(root / "1.scan", root / "moved.bin");
             fs::rename(root / "copy.bin", root / "1.scan");
         },
         ESTALE,
         [&](const fs::path& root) {
             EXPECT_TRUE(ReadFileBytes(root / "1.scan") == ReadFileBytes(root / "moved.bin"));
         }},
        {"1.scan swapped for a folder",
         false,
         {},
         [&](const fs::path& root) {
             fs::rename(root / "1.scan", root / "moved.bin");
             fs::create_directory(root / "1.scan");
         },
         EISDIR,
         [&](const fs::path& root) { EXPECT_TRUE(fs::is_directory(root / "1.scan")); }},
        {"1.scan removed",
         false,
         {},
         [&](const fs::path& root) { fs::remove(root / "1.scan"); },
         ENOENT,
         [&](const fs::path& root) { EXPECT_FALSE(fs::exists(root / "1.scan")); }},
    };
    for (const UserVolume& v : volumes.all()) {
        for (const Row& row : rows) {
            if (row.links && !v.links) continue;
            SCOPED_TRACE(v.name + ": " + row.what);
            UserVolumes::Empty(v);
            if (row.plant) row.plant(v.root);
            TraceCapture trace;
            const int code = scan(v.root, [&] {
                if (row.beforeVerify) row.beforeVerify(v.root);
            });
            EXPECT_EQ(code, row.error ? verifyFailed : 0);
            if (row.error) {
                const std::string why = "Error:" + std::to_string(row.error) + " open ";
                EXPECT_NE(trace.text().find(why), std::string::npos) << trace.text();
            }
            row.check(v.root);
            EXPECT_TRUE(host.Untouched());
        }
        UserVolumes::Empty(v);
    }
}

}  // namespace devicetest
