#include "dirsync/src/commit_queue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/test_folder.h"

namespace fs = std::filesystem;
using dirsync::CommitQueue;
using platform::Folder;

namespace {

// Folders with files under temporary names, as finished copies leave them.
struct Copies {
    std::vector<std::shared_ptr<Folder>> folders;
    std::vector<fs::path> paths;

    Copies(const fs::path& root, int folderCount) {
        for (int f = 0; f < folderCount; ++f) {
            fs::path p = root / ("d" + std::to_string(f));
            fs::create_directories(p);
            auto folder = std::make_shared<Folder>();
            EXPECT_EQ(Folder::open(p, *folder), 0);
            folders.push_back(folder);
            paths.push_back(p);
        }
    }

    static void write(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
};

size_t filesIn(const fs::path& root, bool hidden) {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && (e.path().filename().string()[0] == '.') == hidden) ++n;
    return n;
}

}  // namespace

// Enough files and folders for several batches, some out at once: every copy
// is placed under its name, none stays under its temporary one, and each
// holds the time it was queued with, whatever its temporary file had (a
// rename on fusefat sets the time of the rename).
TEST(CommitQueue, PlacesEveryBatchInOrder) {
    constexpr int64_t kTime = 1'000'000'001'500'000'000;
    struct Case {
        int folders, perFolder;
    };
    for (const Case c : {Case{3, 1100}, Case{300, 2}, Case{1, 1}}) {
        TestFolder dir;
        Copies copies(dir.path(), c.folders);
        {
            const dirsync::SyncFault none;
            CommitQueue queue(none);
            for (int f = 0; f < c.folders; ++f) {
                for (int i = 0; i < c.perFolder; ++i) {
                    std::string name = "f" + std::to_string(i);
                    Copies::write(copies.paths[f] / ("." + name + ".tmp"), name);
                    queue.add(copies.folders[f], "." + name + ".tmp", name, kTime, false,
                              copies.paths[f] / name);
                }
            }
            queue.finish();
            EXPECT_TRUE(queue.failures().empty());
        }
        EXPECT_EQ(filesIn(dir.path(), true), 0u) << c.folders;
        EXPECT_EQ(filesIn(dir.path(), false), size_t(c.folders) * c.perFolder) << c.folders;
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
            if (!e.is_regular_file()) continue;
            platform::EntryStat st;
            ASSERT_EQ(copies.folders[0]->statChild(e.path().string(), false, st), 0);
            ASSERT_EQ(st.mtimeNs, kTime) << e.path();
        }
    }
}

// A copy that cannot be placed is reported with its entry and removed; the
// rest are placed.
TEST(CommitQueue, AFailedPlacementIsReportedWithItsEntryAndLeavesNoTemporaryFile) {
    TestFolder dir;
    Copies copies(dir.path(), 1);
    const dirsync::SyncFault none;
    CommitQueue queue(none);
    std::vector<CommitQueue::Failure> reported;
    for (int i = 0; i < 2100; ++i) {
        std::string name = "f" + std::to_string(i);
        if (i != 7) Copies::write(copies.paths[0] / ("." + name), name);  // 7 vanished
        queue.add(copies.folders[0], "." + name, name, 0, false, "source" / fs::path(name));
        for (auto& f : queue.failures()) reported.push_back(f);
    }
    queue.finish();
    for (auto& f : queue.failures()) reported.push_back(f);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].entry, fs::path("source/f7"));
    EXPECT_EQ(reported[0].err, ENOENT);
    EXPECT_EQ(filesIn(dir.path(), true), 0u);
    EXPECT_EQ(filesIn(dir.path(), false), 2099u);
}
