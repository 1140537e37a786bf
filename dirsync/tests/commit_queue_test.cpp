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
            const CommitQueue::Outcome out = queue.taken();
            EXPECT_TRUE(out.failures.empty());
            EXPECT_EQ(out.notPlaced, 0);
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

// A copy that cannot be placed is reported with its entry and removed. One
// refused alone lets the rest be placed; one whose failure ends the pass
// (its temporary gone: ENOENT) is the last tried, and every copy not placed
// is counted, none left under its temporary name.
TEST(CommitQueue, AFailedPlacementIsReportedWithItsEntryAndLeavesNoTemporaryFile) {
    constexpr int kCopies = 2100, kFailing = 7;
    const struct {
        const char* what;
        int err;
        bool vanished;  // the temporary removed behind the queue's back, else refused
        bool ends;
    } cases[] = {
        {"its temporary vanished", ENOENT, true, true},
        {"refused alone", EACCES, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestFolder dir;
        Copies copies(dir.path(), 1);
        const fs::path failing = "source/f" + std::to_string(kFailing);
        const dirsync::SyncFault fault = [&](dirsync::SyncStep step, const fs::path& entry) {
            return !c.vanished && step == dirsync::SyncStep::Place && entry == failing ? c.err : 0;
        };
        CommitQueue queue(fault);
        CommitQueue::Outcome all;
        auto take = [&] {
            CommitQueue::Outcome out = queue.taken();
            for (auto& f : out.failures) all.failures.push_back(f);
            all.notPlaced += out.notPlaced;
        };
        for (int i = 0; i < kCopies; ++i) {
            std::string name = "f" + std::to_string(i);
            if (!c.vanished || i != kFailing) Copies::write(copies.paths[0] / ("." + name), name);
            queue.add(copies.folders[0], "." + name, name, 0, false, "source" / fs::path(name));
            take();
        }
        queue.finish();
        take();
        ASSERT_EQ(all.failures.size(), 1u);
        EXPECT_EQ(all.failures[0].entry, failing);
        EXPECT_EQ(all.failures[0].err, c.err);
        EXPECT_EQ(all.failures[0].ends, c.ends);
        EXPECT_EQ(filesIn(dir.path(), true), 0u);
        const size_t placed = filesIn(dir.path(), false);
        EXPECT_EQ(placed, c.ends ? size_t{kFailing} : size_t{kCopies - 1});
        EXPECT_EQ(all.notPlaced, kCopies - static_cast<int>(placed));
        if (c.ends) {
            EXPECT_FALSE(fs::exists(copies.paths[0] / ("f" + std::to_string(kFailing + 1))));
        }
    }
}
