#include "dirsync/src/tree_sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "settled_folders.h"
#include "testsupport/test_folder.h"
#include "testsupport/without_read_override.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dirsync::SyncState;
using dirsync::SyncStep;
using dirsync::syncTree;

namespace {

void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every file below root (relative name -> content); folders end in '/'.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            tree[rel] = "->" + fs::read_symlink(it->path()).string();
            it.disable_recursion_pending();
        } else if (it->is_directory()) {
            tree[rel + "/"] = "";
        } else {
            tree[rel] = readText(it->path());
        }
    }
    return tree;
}

bool hasTemporaryFiles(const fs::path& root) {
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().rfind(".", 0) == 0) return true;
    return false;
}

struct Call {
    int total, done, left, id;
    bool operator==(const Call& o) const {
        return total == o.total && done == o.done && left == o.left && id == o.id;
    }
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "{" << c.total << "," << c.done << "," << c.left << "," << c.id << "}";
}

// A source and a target folder, the run's accumulators and a recorded callback.
class TreeSync : public ::testing::Test {
  protected:
    fs::path src() const { return dir_.path() / "src"; }
    fs::path dst() const { return dir_.path() / "dst"; }

    void SetUp() override {
        fs::create_directories(src());
        fs::create_directories(dst());
    }

    int count(int id = 0) { return syncTree(state_, id, src(), dst(), true, &items_, &bytes_, {}); }
    int copy(int id = 0) {
        return syncTree(state_, id, src(), dst(), false, &items_, &bytes_,
                        [this](int t, int d, int l, int i) {
                            calls_.push_back({t, d, l, i});
                            if (onCall_) onCall_();
                        });
    }
    // Every file in the target is a whole copy of its source.
    void expectWholeCopies() const {
        for (const auto& e : fs::recursive_directory_iterator(dst())) {
            if (!e.is_regular_file()) continue;
            EXPECT_EQ(readText(e.path()), readText(src() / fs::relative(e.path(), dst())));
        }
    }
    // A copy pass in a child process that is killed (SIGKILL) at its
    // killAt-th progress report, as a crash would end it.
    void killCopyPassAt(int killAt) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SyncState state;
            int items = 0, calls = 0;
            uint64_t bytes = 0;
            syncTree(state, 0, src(), dst(), true, &items, &bytes, {});
            syncTree(state, 0, src(), dst(), false, &items, &bytes, [&](int, int, int, int) {
                if (++calls == killAt) raise(SIGKILL);
            });
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    // A whole run, as the backup run makes it.
    int run(int id = 0) {
        items_ = 0;
        bytes_ = 0;
        calls_.clear();
        state_.stop = 0;
        int r = count(id);
        return r != 0 ? r : copy(id);
    }

    TestFolder dir_;
    SyncState state_;
    int items_ = 0;
    uint64_t bytes_ = 0;
    std::vector<Call> calls_;
    std::function<void()> onCall_;
};

TEST_F(TreeSync, CountPassSizesTheWorkAndTouchesNothing) {
    writeText(src() / "a" / "one.txt", "1");
    writeText(src() / "a" / "two.txt", "22");
    writeText(src() / "b" / "three.txt", "333");
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(items_, 5);  // 2 folders + 3 files
    EXPECT_EQ(bytes_, 6u);
    EXPECT_TRUE(fs::is_empty(dst()));
    // A second item adds to the same accumulators.
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(items_, 10);
}

// Counting against a missing target counts everything and keeps nothing
// for a copy pass: none may follow it.
TEST_F(TreeSync, CountsAgainstAMissingTargetRoot) {
    writeText(src() / "a" / "x", "x");
    fs::remove(dst());
    waitUntilFoldersSettle();
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(items_, 2);
    EXPECT_FALSE(fs::exists(dst()));
    EXPECT_EQ(state_.counted.entriesKept(src(), dst()), 0u);
}

TEST_F(TreeSync, CopyPassMirrorsTheTreeWithSourceTimes) {
    writeText(src() / "top.txt", "top");
    writeText(src() / "a" / "b" / "deep.bin", std::string(100000, 'z'));
    writeText(src() / "empty" / ".keep", "");
    fs::create_directories(src() / "hollow");
    fs::permissions(src() / "top.txt", fs::perms(0640));
    fs::last_write_time(src() / "top.txt", fs::last_write_time(src() / "top.txt") - 3600s);

    ASSERT_EQ(run(), 0);
    EXPECT_EQ(treeOf(dst()), treeOf(src()));
    for (const char* f : {"top.txt", "a/b/deep.bin", "empty/.keep"})
        EXPECT_EQ(fs::last_write_time(dst() / f), fs::last_write_time(src() / f)) << f;
    EXPECT_EQ(fs::status(dst() / "top.txt").permissions(), fs::perms(0640));

    // Nothing changed: the next run copies nothing.
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(items_, 0);
    EXPECT_EQ(state_.itemsDone.load(), 0);
}

TEST_F(TreeSync, SkipRulesCompareLastWriteTimes) {
    struct Case {
        const char* name;
        std::chrono::seconds targetAge;  // target time minus source time
        bool copied;
    };
    // Any other time is another version: older (the source restored from
    // elsewhere, a clock set back) as well as newer.
    const Case cases[] = {
        {"same-time", 0s, false},
        {"target-older", -1s, true},
        {"target-newer", 5s, true},
    };
    for (const Case& c : cases) {
        writeText(src() / c.name, "new");
        writeText(dst() / c.name, "old");
        fs::last_write_time(dst() / c.name, fs::last_write_time(src() / c.name) + c.targetAge);
    }
    // The same time but another size: another version too.
    writeText(src() / "same-time-longer", "newer");
    writeText(dst() / "same-time-longer", "old");
    fs::last_write_time(dst() / "same-time-longer",
                        fs::last_write_time(src() / "same-time-longer"));
    writeText(dst() / "only-in-target", "mine");

    ASSERT_EQ(run(), 0);
    for (const Case& c : cases)
        EXPECT_EQ(readText(dst() / c.name), c.copied ? "new" : "old") << c.name;
    EXPECT_EQ(readText(dst() / "same-time-longer"), "newer");
    EXPECT_EQ(readText(dst() / "only-in-target"), "mine");
    EXPECT_EQ(items_, 3);
    EXPECT_EQ(bytes_, 11u);
}

TEST_F(TreeSync, ProgressIsReportedPerFolderAndFile) {
    writeText(src() / "kept", "k");
    writeText(dst() / "kept", "k");
    fs::last_write_time(dst() / "kept", fs::last_write_time(src() / "kept"));
    writeText(src() / "sub" / "new", "n");

    EXPECT_EQ(count(7), 0);
    EXPECT_TRUE(calls_.empty()) << "the count pass reports nothing";
    EXPECT_EQ(copy(7), 0);

    // Skipped "kept": one call; folder "sub" and file "new": two each. The
    // listing order is the file system's, so either order is right.
    const std::vector<Call> keptFirst = {
        {2, 0, 0, 7}, {2, 1, 0, 7}, {2, 1, 0, 7}, {2, 2, 0, 7}, {2, 2, 0, 7}};
    const std::vector<Call> subFirst = {
        {2, 1, 0, 7}, {2, 1, 0, 7}, {2, 2, 0, 7}, {2, 2, 0, 7}, {2, 2, 0, 7}};
    EXPECT_TRUE(calls_ == keptFirst || calls_ == subFirst) << ::testing::PrintToString(calls_);
}

// A run's count passes come first, for all its items: files made in an
// item's source after its count are copied too, and the total reported grows
// with them, so that the items done never pass it; a later item of the run
// goes on from the grown total.
TEST_F(TreeSync, TheTotalGrowsWithWhatTheCopyPassFindsBeyondTheCount) {
    const fs::path other = dir_.path() / "other", otherCopy = dir_.path() / "other-copy";
    writeText(src() / "a", "a");
    writeText(src() / "b", "b");
    writeText(other / "c", "c");
    fs::create_directories(otherCopy);
    ASSERT_EQ(count(), 0);
    ASSERT_EQ(syncTree(state_, 0, other, otherCopy, true, &items_, &bytes_, {}), 0);
    ASSERT_EQ(items_, 3);
    for (const char* name : {"d", "e", "f"}) writeText(src() / name, name);
    ASSERT_EQ(copy(), 0);
    ASSERT_EQ(syncTree(state_, 0, other, otherCopy, false, &items_, &bytes_,
                       [this](int t, int d, int l, int i) {
                           calls_.push_back({t, d, l, i});
                       }),
              0);
    ASSERT_FALSE(calls_.empty());
    EXPECT_EQ(calls_.front().total, 3);
    int total = 0;
    for (const Call& c : calls_) {
        EXPECT_LE(c.done, c.total) << ::testing::PrintToString(calls_);
        EXPECT_GE(c.total, total) << "the total never shrinks";
        total = c.total;
    }
    EXPECT_EQ(calls_.back().total, 6);
    EXPECT_EQ(calls_.back().done, 6);
}

TEST_F(TreeSync, StopBeforeTheCallTouchesNothing) {
    writeText(src() / "a" / "f", "f");
    ASSERT_EQ(count(), 0);
    state_.stop = 1;
    EXPECT_EQ(copy(), 0);
    EXPECT_TRUE(fs::is_empty(dst()));
    EXPECT_TRUE(calls_.empty());
}

TEST_F(TreeSync, StopInTheMiddleLeavesWholeFilesAndTheNextRunFinishes) {
    for (int i = 0; i < 20; ++i)
        writeText(src() / ("d" + std::to_string(i % 3)) / ("f" + std::to_string(i)),
                  std::string(5000 + i, static_cast<char>('a' + i)));
    int stopAfter = 6;
    onCall_ = [&] {
        if (static_cast<int>(calls_.size()) == stopAfter) state_.stop = 1;
    };
    ASSERT_EQ(run(), 0);
    EXPECT_LT(state_.itemsDone.load(), items_);
    EXPECT_FALSE(hasTemporaryFiles(dst()));
    expectWholeCopies();

    onCall_ = nullptr;
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(treeOf(dst()), treeOf(src()));
}

TEST_F(TreeSync, LinksAreNotFollowed) {
    writeText(src() / "real" / "file", "data");
    writeText(dir_.path() / "outside" / "secret", "secret");
    fs::create_directory_symlink("..", src() / "real" / "loop");
    fs::create_directory_symlink(dir_.path() / "outside", src() / "escape");
    fs::create_symlink(dir_.path() / "outside" / "secret", src() / "linked-file");
    fs::create_symlink("nowhere", src() / "dangling");

    ASSERT_EQ(count(), 0);
    EXPECT_EQ(items_, 2);  // "real" and "real/file"
    ASSERT_EQ(copy(), 0);
    EXPECT_EQ(treeOf(dst()),
              (std::map<std::string, std::string>{{"real/", ""}, {"real/file", "data"}}));
}

// More subfolders than are read ahead at once, nested, some larger than a
// folder read ahead on one thread, files beside folders: the walk reads some
// folders ahead and some itself, and must come to the same result either way.
TEST_F(TreeSync, WideAndDeepTreesMirrorAndRerunClean) {
    int files = 0;
    for (int a = 0; a < 24; ++a) {
        fs::path top = src() / ("t" + std::to_string(a));
        writeText(top / "beside", "b" + std::to_string(a));
        ++files;
        for (int b = 0; b < (a % 4 == 0 ? 20 : 2); ++b) {
            fs::path sub = top / ("s" + std::to_string(b));
            int n = (a == 5 && b == 1) ? 300 : 3;
            for (int f = 0; f < n; ++f, ++files)
                writeText(sub / ("f" + std::to_string(f)), std::to_string(a * 1000 + b * 10 + f));
        }
    }
    fs::create_directories(src() / "t3" / "empty" / "deeper");

    ASSERT_EQ(count(), 0);
    int folders = 0;
    for (const auto& e : fs::recursive_directory_iterator(src())) folders += e.is_directory();
    EXPECT_EQ(items_, files + folders);
    ASSERT_EQ(copy(), 0);
    EXPECT_EQ(treeOf(dst()), treeOf(src()));
    EXPECT_EQ(state_.itemsDone.load(), items_);
    EXPECT_EQ(calls_.size(), 2u * static_cast<size_t>(items_));

    ASSERT_EQ(run(), 0);
    EXPECT_EQ(items_, 0);
    EXPECT_EQ(calls_.size(), static_cast<size_t>(files));  // one per file left alone

    // One change deep in a subfolder and one in a large one: only they are copied.
    for (const char* f : {"t8/s13/f1", "t5/s1/f250"}) {
        writeText(src() / f, "changed");
        fs::last_write_time(src() / f, fs::last_write_time(dst() / f) + 10s);
    }
    fs::create_directories(src() / "t9" / "new");
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(items_, 3);
    EXPECT_EQ(readText(dst() / "t8/s13/f1"), "changed");
    EXPECT_EQ(readText(dst() / "t5/s1/f250"), "changed");
    EXPECT_TRUE(fs::is_directory(dst() / "t9" / "new"));
}

// Three levels of more folders than are read ahead at once: the pool reads
// folders below the one the walk is in. What the walk does there must not
// change: a killed run's temporary copy deep down is removed, a user's file
// of that form is kept, a link in the target is passed over and never
// followed, a folder where the target holds a file is passed over, and stops
// leave whole files.
TEST_F(TreeSync, DeepTreesReadAheadBelowTheWalkMirrorAsBefore) {
    auto leaf = [](int a, int b, int c) {
        return "a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" + std::to_string(c);
    };
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b)
            for (int c = 0; c < 6; ++c)
                for (int f = 0; f < 3; ++f)
                    writeText(src() / leaf(a, b, c) / ("f" + std::to_string(f)),
                              leaf(a, b, c) + std::to_string(f));
    fs::create_directories(dir_.path() / "elsewhere");
    fs::create_directories(dst() / "a5" / "b2");
    fs::create_directory_symlink(dir_.path() / "elsewhere", dst() / "a5" / "b2" / "c4");

    const auto onlyTheLink = [&] {
        return state_.skippedCount == 0 ||
               (state_.skipped.size() == 1 && state_.skipped[0].reason == kSyncSkipTargetLink &&
                state_.skipped[0].path == src() / leaf(5, 2, 4));
    };
    for (int stopAfter : {7, 300, 1500}) {
        onCall_ = [&] {
            if (static_cast<int>(calls_.size()) == stopAfter) state_.stop = 1;
        };
        // The link is passed over where a stop lets the walk get to it.
        const int result = run();
        SCOPED_TRACE(stopAfter);
        EXPECT_EQ(result, state_.skippedCount > 0 ? kSyncPartialCopy : 0);
        EXPECT_TRUE(onlyTheLink());
        expectWholeCopies();
        EXPECT_FALSE(hasTemporaryFiles(dst()));
    }
    onCall_ = nullptr;
    const fs::path deep = dst() / leaf(4, 5, 3);
    writeText(deep / ".f1.mirror.0123456789ab.part", "a killed run's copy");
    writeText(deep / ".f9.mirror.0123456789ab.part", "a killed run's copy, its source gone");
    writeText(deep / ".f9.0123456789ab", "a user's file");
    ASSERT_EQ(run(), kSyncPartialCopy);
    EXPECT_EQ(state_.skippedCount, 1);
    EXPECT_TRUE(onlyTheLink());
    EXPECT_FALSE(fs::exists(deep / ".f1.mirror.0123456789ab.part"));
    EXPECT_FALSE(fs::exists(deep / ".f9.mirror.0123456789ab.part"));
    EXPECT_EQ(readText(deep / ".f9.0123456789ab"), "a user's file");
    EXPECT_TRUE(fs::is_empty(dir_.path() / "elsewhere"));
    EXPECT_TRUE(fs::is_symlink(dst() / "a5" / "b2" / "c4"));
    fs::remove(deep / ".f9.0123456789ab");
    fs::remove(dst() / "a5" / "b2" / "c4");
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(treeOf(dst()), treeOf(src()));

    ASSERT_EQ(run(), 0);
    EXPECT_EQ(items_, 0);

    fs::remove_all(dst() / leaf(3, 1, 2));
    writeText(dst() / leaf(3, 1, 2), "a file where the source has a folder");
    // Passed over and named; the pass goes on.
    EXPECT_EQ(run(), kSyncPartialCopy);
    ASSERT_EQ(state_.skipped.size(), 1u);
    EXPECT_EQ(state_.skipped[0].reason, kSyncSkipKindClash);
    EXPECT_EQ(state_.skipped[0].path, src() / leaf(3, 1, 2));
    EXPECT_FALSE(hasTemporaryFiles(dst()));
}

// A deep tree with more subfolders per level than are read ahead, on a second
// run (the target's side is opened too): the folders read ahead and not yet
// reached stay few, so the run fits in a small descriptor limit.
TEST_F(TreeSync, DeepTreesReadAheadWithinFewDescriptors) {
    fs::path level = src();
    for (int depth = 0; depth < 14; ++depth) {
        for (int i = 0; i < 18; ++i) fs::create_directories(level / ("d" + std::to_string(i)));
        writeText(level / "f", std::to_string(depth));
        level /= "d0";
    }
    ASSERT_EQ(run(), 0);
    writeText(level / "new", "a file the second run copies");

    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit few = was;
    few.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    const int result = run();
    setrlimit(RLIMIT_NOFILE, &was);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(treeOf(dst()), treeOf(src()));
}

// A link in the target is never followed, wherever the walk meets it: one
// there before the run (to a folder, to a file, to nothing), one put in
// place of a folder between the count and the copy pass, and one put there
// while the copy pass runs (the walk may have opened that folder before:
// then its copies land in the folder moved aside, still in the target). It
// is passed over and named and left as it is, nothing is written where it
// leads, and the rest of the tree is copied.
TEST_F(TreeSync, ALinkInTheTargetIsNeverFollowed) {
    enum When { Before, BetweenPasses, DuringCopy };
    struct Case {
        const char* name;
        When when;
        const char* entry;    // the source's entry the link stands for in the target
        const char* leadsTo;  // in the folder outside; "" for a link to nothing
    };
    const Case cases[] = {
        {"to a folder outside", Before, "d7", "."},
        {"to a file outside", Before, "top", "file"},
        {"to nothing", Before, "d3", "gone"},
        {"swapped for a folder between the passes", BetweenPasses, "d7", "."},
        {"swapped for a folder during the copy", DuringCopy, "d19", "."},
    };
    // Each row to its end, also when one before it fails.
    const auto check = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        TestFolder root;
        const fs::path from = root.path() / "s", into = root.path() / "d";
        const fs::path outside = root.path() / "outside";
        for (int i = 0; i < 20; ++i) writeText(from / ("d" + std::to_string(i)) / "f", "x");
        writeText(from / "top", "top");
        writeText(outside / "file", "not the backup's");
        fs::create_directories(into);
        const auto before = treeOf(outside);
        SyncState state;
        int items = 0;
        uint64_t bytes = 0;
        const auto makeLink = [&] {
            if (fs::exists(into / c.entry)) fs::rename(into / c.entry, into / "moved");
            fs::create_symlink(outside / c.leadsTo, into / c.entry);
        };
        if (c.when == Before) {
            makeLink();
        } else {
            ASSERT_EQ(syncTree(state, 0, from, into, true, &items, &bytes, {}), 0);
            ASSERT_EQ(syncTree(state, 0, from, into, false, &items, &bytes, {}), 0);
            for (const auto& e : fs::recursive_directory_iterator(from))
                if (e.is_regular_file()) fs::last_write_time(e.path(), e.last_write_time() + 1s);
        }
        ASSERT_EQ(syncTree(state, 0, from, into, true, &items, &bytes, {}), 0);
        if (c.when == BetweenPasses) makeLink();
        bool swapped = false;
        const int result =
            syncTree(state, 0, from, into, false, &items, &bytes, [&](int, int, int, int) {
                if (c.when == DuringCopy && !swapped) makeLink();
                swapped = true;
            });

        EXPECT_EQ(treeOf(outside), before) << "written where the link leads";
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(into / c.entry, ec), outside / c.leadsTo) << "left as it is";
        // Met by the walk, the link is named and the pass is partial.
        if (c.when != DuringCopy || state.skippedCount > 0) {
            EXPECT_EQ(result, kSyncPartialCopy);
            ASSERT_EQ(state.skipped.size(), 1u);
            EXPECT_EQ(state.skipped[0].reason, kSyncSkipTargetLink);
            EXPECT_EQ(state.skipped[0].path, from / c.entry);
        } else {
            EXPECT_EQ(result, 0);
        }
        for (int i = 0; i < 20; ++i) {
            const std::string folder = "d" + std::to_string(i);
            if (folder != c.entry) {
                EXPECT_EQ(readText(into / folder / "f"), "x") << folder;
            }
        }
        if (std::string(c.entry) != "top") {
            EXPECT_EQ(readText(into / "top"), "top");
        }
    };
    for (const Case& c : cases) check(c);
}

// Stops at many points of a wide tree: whatever was read ahead is dropped, the
// files there are whole, and the next run finishes the tree.
TEST_F(TreeSync, StopsInAWideTreeLeaveWholeFiles) {
    for (int i = 0; i < 60; ++i)
        writeText(src() / ("d" + std::to_string(i % 30)) / ("s" + std::to_string(i % 4)) /
                      ("f" + std::to_string(i)),
                  std::string(3000 + i, static_cast<char>('a' + i % 26)));
    for (int stopAfter : {1, 9, 40, 101}) {
        onCall_ = [&] {
            if (static_cast<int>(calls_.size()) == stopAfter) state_.stop = 1;
        };
        ASSERT_EQ(run(), 0) << stopAfter;
        EXPECT_FALSE(hasTemporaryFiles(dst())) << stopAfter;
        SCOPED_TRACE(stopAfter);
        expectWholeCopies();
    }
    onCall_ = nullptr;
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(treeOf(dst()), treeOf(src()));
}

// What a user cannot read, and files that hold no data (a FIFO, a socket),
// are passed over and named; the rest of the tree is copied and the pass
// ends as partial. A folder that can be listed but not entered (as `chmod -R
// 644` leaves one) is one of them. A rerun counts none of them as work.
TEST_F(TreeSync, UnreadableAndSpecialEntriesArePassedOverAndNamed) {
    writeText(src() / "a.txt", "a");
    writeText(src() / "secret", "s");
    writeText(src() / "sub" / "b.txt", "b");
    writeText(src() / "locked" / "inner", "i");
    writeText(src() / "listed" / "inner", "i");
    writeText(src() / "z" / "last.txt", "z");
    fs::permissions(src() / "secret", fs::perms::none);
    fs::permissions(src() / "locked", fs::perms::none);
    fs::permissions(src() / "listed", fs::perms(0644));
    ASSERT_EQ(mkfifo((src() / "fifo").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (src() / "sock").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const fs::path report = dir_.path() / "report";
    const int exit = runWithoutReadOverride([&] {
        std::ofstream out(report);
        out << run() << "\n";
        out << state_.skippedCount << "\n";
        for (const SyncSkippedEntry& e : state_.skipped)
            out << e.reason << " " << e.error << " " << fs::relative(e.path, src()).string()
                << "\n";
        return 0;
    });
    const fs::path rerun = dir_.path() / "rerun";
    const int rerunExit = runWithoutReadOverride([&] {
        std::ofstream out(rerun);
        const int result = run();
        out << result << " " << items_ << " " << bytes_ << " " << state_.skippedCount << "\n";
        return 0;
    });
    close(sock);
    fs::permissions(src() / "locked", fs::perms::owner_all);
    fs::permissions(src() / "listed", fs::perms::owner_all);
    ASSERT_EQ(exit, 0);
    ASSERT_EQ(rerunExit, 0);
    EXPECT_EQ(readText(rerun), std::to_string(kSyncPartialCopy) + " 0 0 5\n");

    std::istringstream in(readText(report));
    int result = 0, count = 0;
    in >> result >> count;
    EXPECT_EQ(result, kSyncPartialCopy);
    EXPECT_EQ(count, 5);
    std::map<std::string, std::pair<int, int>> skipped;
    for (int reason, error; in >> reason >> error;) {
        std::string name;
        in >> name;
        skipped[name] = {reason, error};
    }
    EXPECT_EQ(skipped, (std::map<std::string, std::pair<int, int>>{
                           {"secret", {kSyncSkipUnreadable, EACCES}},
                           {"locked", {kSyncSkipUnreadable, EACCES}},
                           {"listed", {kSyncSkipUnreadable, EACCES}},
                           {"fifo", {kSyncSkipSpecialFile, 0}},
                           {"sock", {kSyncSkipSpecialFile, 0}},
                       }));
    EXPECT_EQ(
        treeOf(dst()),
        (std::map<std::string, std::string>{
            {"a.txt", "a"}, {"sub/", ""}, {"sub/b.txt", "b"}, {"z/", ""}, {"z/last.txt", "z"}}));
    EXPECT_FALSE(hasTemporaryFiles(dst()));
}

// A file whose write the target refuses as too large (EFBIG; here the
// process's file size limit) is passed over and named, its copy removed; the
// files after it are copied and the pass goes on.
TEST_F(TreeSync, AFileTheTargetRefusesAsTooLargeIsPassedOverAlone) {
    writeText(src() / "big.bin", std::string(3 << 20, 'b'));
    writeText(src() / "small.txt", "small");
    writeText(src() / "sub" / "inner.txt", "inner");
    const fs::path report = dir_.path() / "report";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);  // the write answers EFBIG instead
        const rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int result = run();
        {
            std::ofstream out(report);
            out << result << " " << state_.skippedCount;
            for (const SyncSkippedEntry& e : state_.skipped)
                out << " " << e.reason << " " << fs::relative(e.path, src()).string();
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readText(report), std::to_string(kSyncPartialCopy) + " 1 " +
                                    std::to_string(kSyncSkipTooLarge) + " big.bin");
    EXPECT_EQ(treeOf(dst()),
              (std::map<std::string, std::string>{
                  {"small.txt", "small"}, {"sub/", ""}, {"sub/inner.txt", "inner"}}));
}

// A disk image of 1 GiB with little data takes its data's room on the target.
TEST_F(TreeSync, SparseFilesStaySparse) {
    constexpr off_t kSize = off_t{1} << 30;
    {
        const int fd = open((src() / "disk.img").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kSize), 0);
        ASSERT_EQ(pwrite(fd, "data", 4, kSize / 3), 4);
        close(fd);
    }
    ASSERT_EQ(run(), 0);
    struct stat copy {};
    ASSERT_EQ(stat((dst() / "disk.img").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_size, kSize);
    EXPECT_LT(copy.st_blocks * 512, 1 << 20);
    const int fd = open((dst() / "disk.img").c_str(), O_RDONLY);
    char back[5] = {};
    EXPECT_EQ(pread(fd, back, 4, kSize / 3), 4);
    close(fd);
    EXPECT_STREQ(back, "data");
}

TEST_F(TreeSync, MissingSourceIsPathNotFound) {
    EXPECT_EQ(syncTree(state_, 0, dir_.path() / "none", dst(), true, &items_, &bytes_, {}), 3);
    EXPECT_EQ(syncTree(state_, 0, dir_.path() / "none", dst(), false, &items_, &bytes_, {}), 3);
    writeText(src() / "f", "f");
    EXPECT_EQ(syncTree(state_, 0, src(), dir_.path() / "none", false, &items_, &bytes_, {}), 3);
}

TEST_F(TreeSync, FailuresAreNonZeroAndLeaveNoTemporaryFile) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& src, const fs::path& dst)> setUp;
        int code;
    };
    const Case cases[] = {
        // A folder in the source where the target holds a file of that name.
        {"folder over file",
         [](const fs::path& s, const fs::path& d) {
             writeText(s / "x" / "inner", "i");
             writeText(d / "x", "file");
         },
         kSyncPartialCopy},
        // A newer file in the source where the target holds a folder of that name.
        {"file over folder",
         [](const fs::path& s, const fs::path& d) {
             fs::create_directories(d / "y" / "keep");
             writeText(s / "y", "file");
             fs::last_write_time(d / "y", fs::last_write_time(s / "y") - 10s);
         },
         kSyncPartialCopy},
    };
    for (const Case& c : cases) {
        TestFolder root;
        fs::create_directories(root.path() / "s");
        fs::create_directories(root.path() / "d");
        c.setUp(root.path() / "s", root.path() / "d");
        int items = 0;
        uint64_t bytes = 0;
        EXPECT_EQ(
            syncTree(state_, 0, root.path() / "s", root.path() / "d", false, &items, &bytes, {}),
            c.code)
            << c.name;
        EXPECT_FALSE(hasTemporaryFiles(root.path() / "d")) << c.name;
    }
}

// Copies run in several folders at once while the walk goes on to later
// ones. When the target fails a copy into one folder (an I/O error, injected
// for each of its files), the pass ends with its code, naming the file it
// ended at; the copies made ahead of it are removed, and those before it are
// whole.
TEST_F(TreeSync, ACopyThatFailsWhileTheWalkIsAheadLeavesNoTemporaryFile) {
    for (int d = 10; d < 40; ++d)
        for (int f = 0; f < 20; ++f)
            writeText(src() / ("d" + std::to_string(d)) / ("f" + std::to_string(f)),
                      std::string(2000 + f, static_cast<char>('a' + d % 26)));
    state_.fault = [&](SyncStep step, const fs::path& file) {
        return step == SyncStep::WriteTemporary && file.parent_path() == src() / "d17" ? EIO : 0;
    };
    EXPECT_EQ(run(), 1117);  // I/O device error
    ASSERT_EQ(state_.skipped.size(), 1u);
    EXPECT_EQ(state_.skipped[0].path.parent_path(), src() / "d17");
    EXPECT_EQ(state_.skipped[0].reason, kSyncEndedHere);
    EXPECT_EQ(state_.skipped[0].error, EIO);
    EXPECT_FALSE(hasTemporaryFiles(dst()));
    expectWholeCopies();
    EXPECT_TRUE(fs::is_empty(dst() / "d17"));
}

// A tree whose file m/f3 the target fails, and files around it.
void writeAroundTheFailure(const fs::path& root) {
    for (const char* f : {"a/f0", "a/f1", "m/f0", "m/f1", "m/f2", "m/f3", "m/f4", "m/f5", "z/last"})
        writeText(root / f, std::string("content of ") + f);
}

// A run (count pass, copy pass) of that tree into a new target, whose copy
// pass fails with err at step at the entry at.
struct RunWithAFault {
    RunWithAFault(SyncStep step, int err, const fs::path& at) {
        writeAroundTheFailure(from());
        fs::create_directories(to());
        int items = 0;
        uint64_t bytes = 0;
        count = syncTree(state, 0, from(), to(), true, &items, &bytes, {});
        state.fault = [this, step, err, at](SyncStep s, const fs::path& entry) {
            return s == step && entry == from() / at ? err : 0;
        };
        result = syncTree(state, 0, from(), to(), false, &items, &bytes, {});
    }
    fs::path from() const { return root.path() / "s"; }
    fs::path to() const { return root.path() / "d"; }

    TestFolder root;
    SyncState state;
    int count = -1;
    int result = -1;
};

const char* stepName(SyncStep step) {
    switch (step) {
        case SyncStep::ReadSource:
            return "read the source";
        case SyncStep::ListSource:
            return "list a source folder";
        case SyncStep::WriteTemporary:
            return "write the temporary";
        case SyncStep::Flush:
            return "flush";
        case SyncStep::Place:
            return "rename into place";
        case SyncStep::MakeFolder:
            return "make a folder";
    }
    return "?";
}

// Every step of an entry's handling, on either side, and the errors each may
// meet, judged by one rule. What is about that entry alone (on the source:
// it cannot be read, also on an I/O error while its medium is there; on the
// target: a permission, an argument, a size or a name its file system does
// not take; what a real file system gives only in odd cases is injected)
// fails it only: it is named with its reason, nothing of it is left, and
// every other entry is copied. A source entry gone since the listing is
// left out, unnamed. Anything about the whole target or source (full, over
// quota, read-only, gone, an I/O error of the target; this process out of
// descriptors) ends the pass with its code, naming the entry it ended at,
// never the root; nothing of it is left, and what was copied is whole.
TEST_F(TreeSync, EveryStepFailsTheEntryAloneOrEndsThePassNamingWhere) {
    constexpr int kGone = -1;  // reason of an entry left out unnamed
    const struct {
        SyncStep step;
        const char* at;
        int err;
        int reason;  // when it is passed over, else 0
        int code;    // when the pass ends, else 0
    } cases[] = {
        {SyncStep::ReadSource, "m/f3", EACCES, kSyncSkipUnreadable, 0},
        {SyncStep::ReadSource, "m/f3", EIO, kSyncSkipUnreadable, 0},    // a bad sector
        {SyncStep::ReadSource, "m/f3", ENXIO, kSyncSkipUnreadable, 0},  // a socket put there
        {SyncStep::ReadSource, "m/f3", ENOENT, kGone, 0},
        {SyncStep::ReadSource, "m/f3", EMFILE, 0, 4},
        {SyncStep::ReadSource, "m/f3", ENOTCONN, 0, 31},  // its FUSE driver ended
        {SyncStep::ListSource, "m", EACCES, kSyncSkipUnreadable, 0},
        {SyncStep::ListSource, "m", EIO, kSyncSkipUnreadable, 0},
        {SyncStep::ListSource, "m", ENOMEM, 0, 8},
        {SyncStep::WriteTemporary, "m/f3", EPERM, kSyncSkipRefused, 0},  // an immutable folder
        {SyncStep::WriteTemporary, "m/f3", EACCES, kSyncSkipRefused, 0},
        {SyncStep::WriteTemporary, "m/f3", EINVAL, kSyncSkipRefused, 0},
        {SyncStep::WriteTemporary, "m/f3", EFBIG, kSyncSkipTooLarge, 0},
        {SyncStep::WriteTemporary, "m/f3", EOVERFLOW, kSyncSkipTooLarge, 0},
        {SyncStep::WriteTemporary, "m/f3", EILSEQ, kSyncSkipNameNotAllowed, 0},
        {SyncStep::WriteTemporary, "m/f3", ENAMETOOLONG, kSyncSkipNameNotAllowed, 0},
        {SyncStep::WriteTemporary, "m/f3", ENOSPC, 0, 112},
        {SyncStep::WriteTemporary, "m/f3", EDQUOT, 0, 1295},
        {SyncStep::WriteTemporary, "m/f3", EROFS, 0, 19},
        {SyncStep::WriteTemporary, "m/f3", EIO, 0, 1117},
        {SyncStep::WriteTemporary, "m/f3", ENODEV, 0, 21},
        {SyncStep::WriteTemporary, "m/f3", ENXIO, 0, 21},
        {SyncStep::WriteTemporary, "m/f3", ENOTCONN, 0, 31},
        {SyncStep::WriteTemporary, "m/f3", ENOENT, 0, 2},
        {SyncStep::Flush, "m/f3", EIO, 0, 1117},
        {SyncStep::Place, "m/f3", EPERM, kSyncSkipRefused, 0},  // sticky folder, immutable copy
        {SyncStep::Place, "m/f3", EACCES, kSyncSkipRefused, 0},
        {SyncStep::Place, "m/f3", ENAMETOOLONG, kSyncSkipNameNotAllowed, 0},
        {SyncStep::Place, "m/f3", EIO, 0, 1117},
        {SyncStep::Place, "m/f3", EROFS, 0, 19},
        {SyncStep::MakeFolder, "m", EACCES, kSyncSkipRefused, 0},
        {SyncStep::MakeFolder, "m", ENAMETOOLONG, kSyncSkipNameNotAllowed, 0},
        {SyncStep::MakeFolder, "m", ENOSPC, 0, 112},
        {SyncStep::MakeFolder, "m", EROFS, 0, 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(stepName(c.step)) + " at " + c.at + ": " + strerror(c.err));
        const RunWithAFault r(c.step, c.err, c.at);
        ASSERT_EQ(r.count, 0);
        const fs::path at = r.from() / c.at;
        std::map<std::string, std::string> expected = treeOf(r.from());
        for (auto it = expected.begin(); it != expected.end();) {
            const std::string rel =
                it->first.back() == '/' ? it->first.substr(0, it->first.size() - 1) : it->first;
            it = rel == c.at || rel.rfind(std::string(c.at) + "/", 0) == 0 ? expected.erase(it)
                                                                           : std::next(it);
        }
        if (c.code == 0) {
            if (c.reason == kGone) {
                EXPECT_EQ(r.result, 0);
                EXPECT_EQ(r.state.skippedCount, 0);
            } else {
                EXPECT_EQ(r.result, kSyncPartialCopy);
                ASSERT_EQ(r.state.skipped.size(), 1u);
                EXPECT_EQ(r.state.skipped[0].path, at);
                EXPECT_EQ(r.state.skipped[0].reason, c.reason);
                EXPECT_EQ(r.state.skipped[0].error, c.err);
                EXPECT_EQ(r.state.skippedCount, 1);
            }
            EXPECT_EQ(treeOf(r.to()), expected);
            continue;
        }
        EXPECT_EQ(r.result, c.code);
        ASSERT_EQ(r.state.skipped.size(), 1u);
        const SyncSkippedEntry& end = r.state.skipped[0];
        EXPECT_EQ(end.reason, kSyncEndedHere);
        EXPECT_EQ(end.error, c.err);
        EXPECT_EQ(r.state.skippedCount, 1);
        if (c.step == SyncStep::Flush) {
            // Named by the first copy of the batch whose flush failed: where
            // the copies not placed begin.
            EXPECT_EQ(end.path.parent_path().parent_path(), r.from()) << end.path;
            EXPECT_FALSE(fs::exists(r.to() / fs::relative(end.path, r.from())));
        } else {
            EXPECT_EQ(end.path, at);
        }
        EXPECT_FALSE(fs::exists(r.to() / c.at));
        EXPECT_FALSE(hasTemporaryFiles(r.to()));
        for (const auto& [name, content] : treeOf(r.to())) {
            if (name.back() != '/') {
                EXPECT_EQ(content, readText(r.from() / name)) << name;
            }
        }
    }
}

// A flush is about every copy of its batch, and a rename that ends the pass
// about every copy after it. Three copies in one batch (the pass's first
// copy, flushed alone, holds the flush until the three are handed on) fail
// at the second of them, at the flush or the rename, refused alone
// (EACCES) or on an I/O error. Every file missing from the target is
// listed, or counted as left by the progress (its total less its done)
// when the pass ended; and then the entry named and every one after it is
// missing, as the answer says, while those before it are there.
TEST_F(TreeSync, EveryCopyOfABatchThatFailsIsListedOrCountedAsLeft) {
    const struct {
        SyncStep step;
        int err;
        int code;
        int named;  // the position of the entry the pass ended at; -1: it went on
    } cases[] = {
        {SyncStep::Flush, EACCES, 5, 1},
        {SyncStep::Flush, EIO, 1117, 1},
        {SyncStep::Place, EACCES, kSyncPartialCopy, -1},
        {SyncStep::Place, EIO, 1117, 2},
    };
    std::vector<std::pair<ino_t, std::string>> byInode;
    for (const char* name : {"a", "b", "c", "d"}) {
        writeText(src() / name, std::string("content of ") + name);
        struct stat st {};
        ASSERT_EQ(stat((src() / name).c_str(), &st), 0);
        byInode.emplace_back(st.st_ino, name);
    }
    // The walk's order.
    std::sort(byInode.begin(), byInode.end());
    std::vector<std::string> order;
    for (const auto& [inode, name] : byInode) order.push_back(name);
    const int files = static_cast<int>(order.size());

    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(stepName(c.step)) + ": " + strerror(c.err));
        fs::remove_all(dst());
        fs::create_directories(dst());
        std::mutex m;
        std::condition_variable cv;
        bool flushing = false, handedOn = false;
        // The walk, not a copier, waits: a copier held in its copy would keep
        // the walk asleep, as copiers wake it only every few copies. The
        // waits are bounded so that another order fails the test instead of
        // holding it.
        constexpr auto kBound = std::chrono::seconds(20);
        state_.fault = [&](SyncStep step, const fs::path& at) {
            if (step == SyncStep::Flush && at == src() / order[0]) {
                std::unique_lock<std::mutex> lock(m);
                flushing = true;
                cv.notify_all();
                cv.wait_for(lock, kBound, [&] { return handedOn; });
            }
            return step == c.step && at == src() / order[2] ? c.err : 0;
        };
        onCall_ = [&] {
            std::unique_lock<std::mutex> lock(m);
            const int done = calls_.back().done;
            // The first copy is with the flush before the next is handed on.
            if (done == 1) cv.wait_for(lock, kBound, [&] { return flushing; });
            if (done != files) return;
            handedOn = true;
            cv.notify_all();
        };
        EXPECT_EQ(run(), c.code);
        state_.fault = nullptr;
        onCall_ = nullptr;

        std::set<std::string> missing, listed;
        for (const std::string& name : order)
            if (!fs::exists(dst() / name)) missing.insert(name);
        int named = -1;
        for (const SyncSkippedEntry& e : state_.skipped) {
            const std::string name = e.path.filename().string();
            if (e.reason == kSyncEndedHere) {
                named =
                    static_cast<int>(std::find(order.begin(), order.end(), name) - order.begin());
                EXPECT_EQ(e.error, c.err);
            } else {
                listed.insert(name);
            }
        }
        EXPECT_EQ(named, c.named);
        ASSERT_FALSE(calls_.empty());
        const int left = named >= 0 ? calls_.back().total - calls_.back().done : 0;
        EXPECT_EQ(static_cast<int>(missing.size()), static_cast<int>(listed.size()) + left);
        for (const std::string& name : listed) EXPECT_TRUE(missing.count(name)) << name;
        for (int i = 0; named >= 0 && i < files; ++i)
            EXPECT_EQ(missing.count(order[i]), i >= named ? 1u : 0u) << order[i];
        EXPECT_FALSE(hasTemporaryFiles(dst()));
        expectWholeCopies();
    }
}

// The paths of entries that exist already, in the walk's order (inode order):
// which inodes new entries get is the file system's choice, so a test gives
// roles by this order.
std::vector<fs::path> inWalkOrder(const std::vector<fs::path>& paths) {
    std::vector<std::pair<ino_t, fs::path>> byInode;
    for (const fs::path& p : paths) {
        struct stat st {};
        EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
        byInode.emplace_back(st.st_ino, p);
    }
    std::sort(byInode.begin(), byInode.end());
    std::vector<fs::path> ordered;
    for (const auto& [inode, p] : byInode) ordered.push_back(p);
    return ordered;
}

// The copies handed on wait for their flush and rename while the walk goes
// on. The walk ends at a later file (its write fails on an I/O error; the
// drive has no room for it, also once the copies before it are placed; the
// drive is read-only as its temporary is made), and an earlier batch's copies
// are not placed (its flush fails, or one's rename does), before or after the
// walk meets that end. The entry named is the first copy not on the target,
// with its own reason, and nothing after it is there; the folders the walk
// made ahead of its end are on the target, so what the progress leaves (its
// total less its done) is exactly what is missing.
TEST_F(TreeSync, TheEntryNamedIsTheFirstCopyNotPlacedAndWhatIsLeftIsWhatIsMissing) {
    std::vector<fs::path> top;
    for (int i = 0; i < 8; ++i) {
        top.push_back(src() / ("p" + std::to_string(i)));
        fs::create_directories(top.back());
    }
    // The batch's folder, the folder of the file the walk ends at, and empty
    // folders after them, which the walk makes while that file is copied.
    const std::vector<fs::path> folders = inWalkOrder(top);
    const std::set<fs::path> ahead(folders.begin() + 2, folders.end());
    std::vector<fs::path> files;
    for (const char* name : {"b0", "b1", "b2", "b3"}) {
        files.push_back(folders[0] / name);
        writeText(files.back(), std::string("content of ") + name);
    }
    const std::vector<fs::path> batch = inWalkOrder(files);
    const fs::path last = folders[1] / "z";
    writeText(last, "the file the walk ends at");

    const struct {
        const char* what;
        int err;
    } walkEnds[] = {
        {"its write fails on an I/O error", EIO},
        {"no room, also once the copies before it are placed", ENOSPC},
        {"read-only as its temporary is made", EROFS},
    };
    const struct {
        const char* what;
        SyncStep step;
        size_t notPlaced;  // the first copy not placed, in the batch
    } placings[] = {
        {"the flush of the batch after the first copy", SyncStep::Flush, 1},
        {"a rename", SyncStep::Place, 2},
    };
    enum When { Before, After };
    // Bounded, so that another order fails the test instead of holding it.
    constexpr auto kBound = std::chrono::seconds(20);
    for (const auto& e : walkEnds) {
        for (const auto& p : placings) {
            for (const When when : {Before, After}) {
                SCOPED_TRACE(std::string("the walk ends at a file: ") + e.what + "; " + p.what +
                             " fails " + (when == Before ? "before" : "after") + " that");
                fs::remove_all(dst());
                fs::create_directories(dst());
                std::mutex m;
                std::condition_variable cv;
                size_t foldersAhead = 0;
                bool flushing = false, waitedForFlush = false, batchHandedOn = false;
                bool placingFailed = false, endMet = false;
                state_.fault = [&](SyncStep step, const fs::path& at) {
                    std::unique_lock<std::mutex> lock(m);
                    if (step == SyncStep::MakeFolder && ahead.count(at)) {
                        ++foldersAhead;
                        cv.notify_all();
                        return 0;
                    }
                    // The first copy is flushed alone until the others are
                    // handed on: they are the next batch.
                    if (step == SyncStep::Flush && at == batch[0]) {
                        flushing = true;
                        cv.notify_all();
                        cv.wait_for(lock, kBound, [&] { return batchHandedOn; });
                        return 0;
                    }
                    if (step == p.step && at == batch[p.notPlaced]) {
                        if (when == After) cv.wait_for(lock, kBound, [&] { return endMet; });
                        placingFailed = true;
                        cv.notify_all();
                        return EIO;
                    }
                    if (step == SyncStep::WriteTemporary && at == last) {
                        cv.wait_for(lock, kBound, [&] {
                            return foldersAhead == ahead.size() && (when == After || placingFailed);
                        });
                        endMet = true;
                        cv.notify_all();
                        return e.err;
                    }
                    return 0;
                };
                // The batch's folder is the first item done, its copies the next.
                onCall_ = [&] {
                    std::unique_lock<std::mutex> lock(m);
                    const int done = calls_.back().done;
                    if (done == 2 && !waitedForFlush) {
                        waitedForFlush = true;
                        cv.wait_for(lock, kBound, [&] { return flushing; });
                    }
                    if (done == 1 + static_cast<int>(batch.size()) && !batchHandedOn) {
                        batchHandedOn = true;
                        cv.notify_all();
                    }
                };
                EXPECT_EQ(run(), 1117);
                state_.fault = nullptr;
                onCall_ = nullptr;

                ASSERT_EQ(state_.skipped.size(), 1u);
                EXPECT_EQ(state_.skipped[0].path, batch[p.notPlaced]);
                EXPECT_EQ(state_.skipped[0].reason, kSyncEndedHere);
                EXPECT_EQ(state_.skipped[0].error, EIO);
                EXPECT_EQ(state_.skippedCount, 1);
                const auto copyOf = [&](const fs::path& entry) {
                    return dst() / fs::relative(entry, src());
                };
                for (size_t i = 0; i < batch.size(); ++i)
                    EXPECT_EQ(fs::exists(copyOf(batch[i])), i < p.notPlaced) << batch[i];
                EXPECT_FALSE(fs::exists(copyOf(last)));
                for (const fs::path& folder : folders)
                    EXPECT_TRUE(fs::is_directory(copyOf(folder))) << folder;
                int missing = 0;
                for (const auto& entry : fs::recursive_directory_iterator(src()))
                    missing += !fs::exists(copyOf(entry.path()));
                EXPECT_EQ(missing, static_cast<int>(batch.size() - p.notPlaced) + 1);
                ASSERT_FALSE(calls_.empty());
                EXPECT_EQ(calls_.back().total - calls_.back().done, missing);
                EXPECT_FALSE(hasTemporaryFiles(dst()));
                expectWholeCopies();
            }
        }
    }
}

// A stop comes as the walk meets a failure that would end the pass, while a
// copy before that entry is still under way: the pass ends as stopped, and
// names no entry where it stopped, as the copy before it is missing too.
TEST_F(TreeSync, AStopAsTheWalkMeetsAnEndNamesNoEntry) {
    for (const char* name : {"x", "y"}) fs::create_directories(src() / name);
    const std::vector<fs::path> folders = inWalkOrder({src() / "x", src() / "y"});
    const fs::path copied = folders[0] / "a", failing = folders[1];
    writeText(copied, "a");
    ASSERT_EQ(count(), 0);
    const auto walk = std::this_thread::get_id();
    std::mutex m;
    std::condition_variable cv;
    state_.fault = [&](SyncStep step, const fs::path& at) {
        std::unique_lock<std::mutex> lock(m);
        // Out of descriptors: the pass ends there. Read ahead on the pool the
        // folder fails alone, and the walk lists it again.
        if (step == SyncStep::ListSource && at == failing) {
            if (std::this_thread::get_id() == walk) {
                state_.stop = 1;
                cv.notify_all();
            }
            return EMFILE;
        }
        if (step == SyncStep::WriteTemporary && at == copied)
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return state_.stop.load() != 0; });
        return 0;
    };
    EXPECT_EQ(copy(), 0);
    state_.fault = nullptr;
    EXPECT_EQ(state_.skippedCount, 0);
    EXPECT_TRUE(state_.skipped.empty());
    EXPECT_FALSE(fs::exists(dst() / fs::relative(copied, src())));
    EXPECT_FALSE(hasTemporaryFiles(dst()));
}

// A folder of the target that the user may not write, or not search (so
// that nothing in it can be looked up): each of its files and folders is
// refused alone (EACCES) and named, and the rest of the tree is copied.
TEST_F(TreeSync, AFolderOfTheTargetThatCannotBeWrittenOrSearchedFailsItsEntriesAlone) {
    writeAroundTheFailure(src());
    writeText(src() / "m" / "inner" / "deep", "below the folder");
    for (const fs::perms mode : {fs::perms(0555), fs::perms(0644)}) {
        SCOPED_TRACE(static_cast<int>(mode));
        fs::remove_all(dst());
        fs::create_directories(dst() / "m");
        fs::permissions(dst() / "m", mode);
        const fs::path report = dir_.path() / "report";
        const int exit = runWithoutReadOverride([&] {
            std::ofstream out(report);
            out << run() << "\n";
            for (const SyncSkippedEntry& e : state_.skipped)
                out << e.reason << " " << e.error << " " << fs::relative(e.path, src()).string()
                    << "\n";
            return 0;
        });
        fs::permissions(dst() / "m", fs::perms::owner_all);
        ASSERT_EQ(exit, 0);
        std::istringstream in(readText(report));
        int result = 0;
        in >> result;
        EXPECT_EQ(result, kSyncPartialCopy);
        std::map<std::string, std::pair<int, int>> skipped;
        for (int reason, error; in >> reason >> error;) {
            std::string name;
            in >> name;
            skipped[name] = {reason, error};
        }
        std::map<std::string, std::pair<int, int>> expected;
        for (const char* name : {"m/f0", "m/f1", "m/f2", "m/f3", "m/f4", "m/f5", "m/inner"})
            expected[name] = {kSyncSkipRefused, EACCES};
        EXPECT_EQ(skipped, expected);
        EXPECT_EQ(treeOf(dst()),
                  (std::map<std::string, std::string>{{"a/", ""},
                                                      {"a/f0", "content of a/f0"},
                                                      {"a/f1", "content of a/f1"},
                                                      {"m/", ""},
                                                      {"z/", ""},
                                                      {"z/last", "content of z/last"}}));
    }
}

// The entry a pass ended at is named also when the list of what it passed
// over is full; nothing after it is counted or listed.
TEST_F(TreeSync, TheEntryAPassEndedAtIsNamedBeyondAFullList) {
    // The walk takes a folder's entries in inode order, but which inodes new
    // entries get is the file system's choice (ext4 gives the lowest free
    // one, freed by whoever else writes there meanwhile). So the roles go by
    // the order of three folders that exist already: FIFOs, passed over, and
    // files copied among them; then the file the target fails; then more of
    // both, after the entry the pass ends at.
    std::vector<std::pair<ino_t, fs::path>> folders;
    for (const char* name : {"a", "b", "c"}) {
        fs::create_directories(src() / name);
        struct stat st {};
        ASSERT_EQ(stat((src() / name).c_str(), &st), 0);
        folders.emplace_back(st.st_ino, src() / name);
    }
    std::sort(folders.begin(), folders.end());
    const fs::path& before = folders[0].second;
    const fs::path full = folders[1].second / "full";
    const int pipes = 150;
    for (const fs::path& folder : {before, folders[2].second}) {
        for (int i = 0; i < pipes; ++i)
            ASSERT_EQ(mkfifo((folder / ("p" + std::to_string(i))).c_str(), 0644), 0);
        for (int i = 0; i < 20; ++i) writeText(folder / ("f" + std::to_string(i)), "f");
    }
    writeText(full, "f");
    state_.fault = [&](SyncStep step, const fs::path& file) {
        return step == SyncStep::WriteTemporary && file == full ? ENOSPC : 0;
    };
    EXPECT_EQ(run(), 112);
    ASSERT_EQ(state_.skipped.size(), kSyncSkippedListed + 1);
    EXPECT_EQ(state_.skippedCount, pipes + 1);
    for (size_t i = 0; i < kSyncSkippedListed; ++i) {
        EXPECT_EQ(state_.skipped[i].path.parent_path(), before) << state_.skipped[i].path;
        EXPECT_EQ(state_.skipped[i].reason, kSyncSkipSpecialFile);
    }
    EXPECT_EQ(state_.skipped.back().path, full);
    EXPECT_EQ(state_.skipped.back().reason, kSyncEndedHere);
    EXPECT_EQ(state_.skipped.back().error, ENOSPC);
    // The files before it are copied, none after it (the walk may have made
    // the next folder ahead of the copies).
    std::vector<fs::path> copied;
    for (const auto& e : fs::recursive_directory_iterator(dst()))
        if (e.is_regular_file()) copied.push_back(fs::relative(e.path(), dst()));
    std::sort(copied.begin(), copied.end());
    std::vector<fs::path> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(before.filename() / ("f" + std::to_string(i)));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(copied, expected);
}

// The count pass counts folders side by side, in no order. Where it meets a
// failure that ends a pass it ends as the walk would: with the failure the
// walk meets first, having counted only what comes before it.
TEST_F(TreeSync, ACountThatFailsCountsOnlyWhatComesBeforeTheFailure) {
    for (const char* top : {"p", "q"}) {
        for (int f = 0; f < 200; ++f)
            writeText(src() / top / ("s" + std::to_string(f % 7)) / ("f" + std::to_string(f)), "x");
    }
    // Each cannot be listed, for a reason that ends the pass; the first in
    // the walk's order (inode order) is met first.
    struct stat p {
    }, q{};
    ASSERT_EQ(stat((src() / "p").c_str(), &p), 0);
    ASSERT_EQ(stat((src() / "q").c_str(), &q), 0);
    const bool pFirst = p.st_ino < q.st_ino;
    state_.fault = [&](SyncStep step, const fs::path& folder) {
        if (step != SyncStep::ListSource) return 0;
        return folder == src() / "p" ? EMFILE : folder == src() / "q" ? ENOMEM : 0;
    };
    EXPECT_EQ(count(), pFirst ? 4 : 8);  // too many open files, not enough memory
    EXPECT_EQ(items_, 0);
    EXPECT_EQ(bytes_, 0u);
}

// The copy pass takes a folder's listing from the count pass while no entry
// of the folder changed, but stats every file again, in the source and in
// the target: a file rewritten, a file and a folder added in the source, and
// a copy removed from the target between the two calls are all copied.
TEST_F(TreeSync, ChangesBetweenTheCountAndTheCopyPassAreCopied) {
    for (const char* f : {"a/f1", "a/f2", "a/f3", "b/g1", "c/h1", "c/h2", "top"})
        writeText(src() / f, f);
    ASSERT_EQ(run(), 0);
    waitUntilFoldersSettle();

    items_ = 0;
    ASSERT_EQ(count(), 0);
    EXPECT_EQ(items_, 0);
    ASSERT_GT(state_.counted.entriesKept(src(), dst()), 0u)
        << "the count pass kept nothing: the test shows nothing";
    writeText(src() / "a" / "f2", "A/F2");  // same size, newer
    fs::last_write_time(src() / "a" / "f2", fs::last_write_time(dst() / "a" / "f2") + 5s);
    writeText(src() / "b" / "new", "new");
    writeText(src() / "d" / "x", "x");
    fs::remove(dst() / "c" / "h1");
    ASSERT_EQ(copy(), 0);
    EXPECT_EQ(treeOf(dst()), treeOf(src()));
    EXPECT_EQ(state_.counted.entriesKept(src(), dst()), 0u) << "handed over once";

    // A count for one item leaves another item's copy pass to read for itself.
    const fs::path other = dir_.path() / "other";
    fs::create_directories(other);
    ASSERT_EQ(count(), 0);
    EXPECT_EQ(syncTree(state_, 0, src(), other, false, &items_, &bytes_, {}), 0);
    EXPECT_EQ(treeOf(other), treeOf(src()));
    EXPECT_GT(state_.counted.entriesKept(src(), dst()), 0u);
}

TEST(CountMemory, KeepsSettledFoldersAndHandsTheirListingsOverOnce) {
    using dirsync::CountMemory;
    using dirsync::FolderStamp;
    constexpr int64_t kStart = 1'000'000'000'000;
    const struct {
        int64_t mtime, ctime;
        bool kept;
    } cases[] = {
        {kStart - CountMemory::kSettledNs - 1, kStart - CountMemory::kSettledNs - 1, true},
        {kStart - CountMemory::kSettledNs, kStart - 10 * CountMemory::kSettledNs, false},
        {kStart - 10 * CountMemory::kSettledNs, kStart - 1, false},
        {kStart + 1'000'000'000, kStart - 10 * CountMemory::kSettledNs, false},  // in the future
    };
    for (const auto& c : cases)
        EXPECT_EQ(CountMemory::settled(FolderStamp{1, 2, c.mtime, c.ctime}, kStart), c.kept)
            << c.mtime << " " << c.ctime;

    dirsync::SeenFolder seen;
    seen.entries = {{"a", platform::EntryKind::RegularFile, 11},
                    {"b", platform::EntryKind::Directory, 12},
                    {"c", platform::EntryKind::RegularFile, 13}};
    std::vector<platform::FolderEntry> listed;
    seen.listing(listed);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1].name, "b");
    EXPECT_EQ(listed[1].kind, platform::EntryKind::Directory);
    EXPECT_EQ(listed[1].inode, 12u);

    CountMemory memory;
    dirsync::SeenFolders folders;
    folders["/s"] = seen;
    memory.keep("/s", "/t", folders, 3);
    EXPECT_EQ(memory.entriesKept("/s", "/t"), 3u);
    EXPECT_EQ(memory.room("/s", "/u"), CountMemory::kMaxEntries - 3);
    memory.keep("/s", "/t", folders, 3);  // a second count replaces the first
    EXPECT_EQ(memory.entriesKept("/s", "/t"), 3u);
    EXPECT_TRUE(memory.take("/s", "/u").empty());
    EXPECT_EQ(memory.take("/s", "/t").size(), 1u);
    EXPECT_TRUE(memory.take("/s", "/t").empty());
    EXPECT_EQ(memory.room("/s", "/t"), CountMemory::kMaxEntries);
}

// A killed run leaves its temporary copies (".NAME.mirror.", 12 digits,
// ".part"); the next copy pass over a folder removes those, whether or not
// their source is still there, and only those.
TEST_F(TreeSync, TheCopyPassRemovesTemporariesOfAKilledRunAndNothingElse) {
    const std::string longName(NAME_MAX - 5, 'n');  // its copy gets the long form
    const std::string hers = ".u.mirror.0123456789ab.part";
    for (const std::string& f : {std::string("a.txt"), std::string("b.txt"),
                                 std::string("sub/c.txt"), hers, std::string("linked/f")})
        writeText(src() / f, f);
    writeText(src() / longName, "long");
    fs::create_directories(src() / "dir");
    fs::create_directories(dir_.path() / "elsewhere");
    fs::create_directory_symlink(dir_.path() / "elsewhere", dst() / "linked");

    const std::map<std::string, const char*> ours = {
        {".a.txt.mirror.0123456789ab.part", "copy of a.txt"},
        {"sub/.c.txt.mirror.00000000ffff.part", "copy of c.txt, a level down"},
        {".mirror.0123456789ab.part", "copy of the long-named file"},
        {".gone.mirror.0123456789ab.part", "copy of a file no longer in the source"},
        {"sub/.gone.mirror.fedcba987654.part", "the same, a level down"},
    };
    const std::map<std::string, const char*> theirs = {
        {".a.txt.mirror.0123456789AB.part", "upper-case digits"},
        {".a.txt.mirror.0123456789a.part", "eleven digits"},
        {".a.txt.0123456789ab", "no marker: a user's file"},
        {hers, "the source holds this very name"},
        {"keep.txt", "a plain file"},
        {"linked/.f.mirror.0123456789ab.part", "in a folder reached through a link"},
    };
    for (const auto& m : {ours, theirs})
        for (const auto& [name, what] : m) writeText(dst() / name, what);
    fs::create_directories(dst() / ".b.txt.mirror.0123456789ab.part");  // a folder
    fs::create_symlink("a.txt", dst() / ".b.txt.mirror.fedcba987654.part");

    auto present = [&](const std::string& name) {
        return fs::exists(fs::symlink_status(dst() / name));
    };
    // Neither the count pass nor a stopped pass touches the target.
    ASSERT_EQ(count(), 0);
    state_.stop = 1;
    ASSERT_EQ(copy(), 0);
    for (const auto& [name, what] : ours) EXPECT_TRUE(present(name)) << what;

    // The folder reached through a link is passed over, as any link in the target.
    ASSERT_EQ(run(), kSyncPartialCopy);
    ASSERT_EQ(state_.skipped.size(), 1u);
    EXPECT_EQ(state_.skipped[0].path, src() / "linked");
    EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere" / "f"));
    for (const auto& [name, what] : ours) EXPECT_FALSE(present(name)) << what;
    for (const auto& [name, what] : theirs) EXPECT_TRUE(present(name)) << what;
    EXPECT_TRUE(fs::is_directory(dst() / ".b.txt.mirror.0123456789ab.part"));
    EXPECT_TRUE(fs::is_symlink(dst() / ".b.txt.mirror.fedcba987654.part"));
    EXPECT_EQ(readText(dst() / "a.txt"), "a.txt");
}

// kill -9 in the middle of a copy pass, for real: whatever it left, the next
// run ends with a whole mirror and not one temporary copy.
TEST_F(TreeSync, AfterAKilledRunTheNextRunLeavesNoTemporaryCopy) {
    for (int i = 0; i < 40; ++i)
        writeText(src() / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i)),
                  std::string(200000 + i, static_cast<char>('a' + i % 26)));
    bool leftSome = false;
    for (int killAt : {3, 11, 25, 47}) {
        SCOPED_TRACE(killAt);
        killCopyPassAt(killAt);
        leftSome = leftSome || hasTemporaryFiles(dst());
        for (const auto& e : fs::recursive_directory_iterator(dst())) {
            const fs::path rel = fs::relative(e.path(), dst());
            if (e.is_regular_file() && rel.filename().string()[0] != '.') {
                EXPECT_TRUE(readText(e.path()) == readText(src() / rel)) << "not whole: " << rel;
            }
        }
        // Newer sources, so the killed run's finished copies are made again.
        for (const auto& e : fs::recursive_directory_iterator(src())) {
            if (e.is_regular_file()) fs::last_write_time(e.path(), e.last_write_time() + 1s);
        }
    }
    EXPECT_TRUE(leftSome) << "no kill left a temporary copy: the test shows nothing";
    ASSERT_EQ(run(), 0);
    EXPECT_FALSE(hasTemporaryFiles(dst()));
    EXPECT_EQ(treeOf(dst()), treeOf(src()));
}

// A run backs the files up; a second, for newer sources, is killed with
// copies cut off; then the sources are deleted. The next pass removes the
// cut-off copies all the same and keeps the backed-up files.
TEST_F(TreeSync, TemporariesWhoseSourceIsGoneGoAtTheNextPass) {
    for (int i = 0; i < 40; ++i)
        writeText(src() / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i)),
                  std::string(200000 + i, static_cast<char>('a' + i % 26)));
    ASSERT_EQ(run(), 0);
    const auto backedUp = treeOf(dst());
    for (const auto& e : fs::recursive_directory_iterator(src())) {
        if (e.is_regular_file()) fs::last_write_time(e.path(), e.last_write_time() + 1s);
    }
    killCopyPassAt(41);
    ASSERT_TRUE(hasTemporaryFiles(dst()))
        << "the kill left no temporary copy: the test shows nothing";
    for (int i = 0; i < 40; ++i)
        fs::remove(src() / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i)));

    ASSERT_EQ(run(), 0);
    EXPECT_FALSE(hasTemporaryFiles(dst()));
    EXPECT_EQ(treeOf(dst()), backedUp);
}

// A killed run's copies in a target folder whose source folder is gone since
// (and in the folders below it) go too, whether the source folder was
// removed or a file or a link took its name (the walk enters none of them);
// the backup the folder holds stays, and a link there is not followed.
TEST_F(TreeSync, TemporariesInFoldersWhoseSourceFolderIsGoneGoAtTheNextPass) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> replace;  // what takes the folder's place
        int result;                                    // a file there is passed over
    };
    const Case cases[] = {
        {"removed", [](const fs::path&) {}, 0},
        {"a file", [](const fs::path& p) { writeText(p, "a file now"); }, kSyncPartialCopy},
        {"a link", [](const fs::path& p) { fs::create_directory_symlink("kept", p); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src());
        fs::remove_all(dst());
        writeText(src() / "kept" / "a.txt", "a");
        writeText(src() / "gone" / "b.txt", "b");
        writeText(src() / "gone" / "deeper" / "c.txt", "c");
        fs::create_directories(dst());
        ASSERT_EQ(run(), 0);
        fs::remove_all(src() / "gone");
        c.replace(src() / "gone");
        const std::string leftover = ".b.txt.mirror.0123456789ab.part";
        for (const fs::path& folder : {dst() / "gone", dst() / "gone" / "deeper"})
            writeText(folder / leftover, "a killed run's copy");
        writeText(dst() / "gone" / "deeper" / ".mirror.0123456789ab.part", "a long name's copy");
        writeText(dir_.path() / "elsewhere" / leftover, "not the backup's");
        fs::create_directory_symlink(dir_.path() / "elsewhere", dst() / "gone" / "link");

        EXPECT_EQ(run(), c.result);
        EXPECT_EQ(readText(dir_.path() / "elsewhere" / leftover), "not the backup's");
        EXPECT_TRUE(fs::is_symlink(dst() / "gone" / "link"));
        fs::remove(dst() / "gone" / "link");
        EXPECT_EQ(treeOf(dst()), (std::map<std::string, std::string>{
                                     {"kept/", ""},
                                     {"kept/a.txt", "a"},
                                     {"gone/", ""},
                                     {"gone/b.txt", "b"},
                                     {"gone/deeper/", ""},
                                     {"gone/deeper/c.txt", "c"},
                                 }));
    }
}

TEST_F(TreeSync, AChildProcessRunsOnTheStateItsParentUsed) {
    for (int i = 0; i < 40; ++i)
        writeText(src() / ("d" + std::to_string(i % 3)) / ("f" + std::to_string(i)), "x");
    ASSERT_EQ(run(), 0);
    const fs::path other = dir_.path() / "other";
    fs::create_directories(other);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);  // a run waiting for its parent's threads ends here
        int items = 0;
        uint64_t bytes = 0;
        int r = syncTree(state_, 0, src(), other, true, &items, &bytes, {});
        if (r == 0) r = syncTree(state_, 0, src(), other, false, &items, &bytes, {});
        _exit(r == 0 && items == 43 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(treeOf(other), treeOf(src()));
}

TEST_F(TreeSync, ACallbackThatThrowsFailsThePassAndKeepsWholeCopies) {
    writeText(src() / "a", "aaa");
    writeText(src() / "b", "bbb");
    ASSERT_EQ(count(), 0);
    onCall_ = [] { throw std::runtime_error("page gone"); };
    EXPECT_NE(copy(), 0);
    EXPECT_FALSE(hasTemporaryFiles(dst()));
    for (const auto& e : fs::directory_iterator(dst()))
        EXPECT_EQ(readText(e.path()), readText(src() / e.path().filename()));
}

TEST_F(TreeSync, EstimateUsesTheRunsOwnStartTime) {
    int64_t now = 0;
    state_.clockNs = [&] { return now += 1'000'000'000; };  // each reading one second later
    writeText(src() / "a", std::string(1000, 'a'));
    writeText(src() / "b", std::string(1000, 'b'));
    ASSERT_EQ(run(), 0);
    // First copy: 1000 bytes in 1 s, 1000 left -> 1 s; second: nothing left.
    ASSERT_EQ(calls_.size(), 4u);
    EXPECT_EQ(calls_[0].left, 1);
    EXPECT_EQ(calls_[3].left, 0);

    // A later run in the same process does not count the idle time between runs.
    now += 1'000'000'000'000;
    writeText(src() / "c", std::string(1000, 'c'));
    writeText(src() / "d", std::string(1000, 'd'));
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(calls_.size(), 6u);  // two skipped, two copied
    EXPECT_EQ(calls_.back().left, 0);
    for (const Call& c : calls_) EXPECT_LE(c.left, 1) << c;
}

TEST_F(TreeSync, EstimateKeepsItsValueWhileTheClockStands) {
    state_.clockNs = [] { return int64_t{42}; };
    writeText(src() / "a", "a");
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].left, 0);
}

TEST(Estimate, RemainingSeconds) {
    struct Case {
        uint64_t total, done;
        int64_t elapsedNs;
        int expected;
    };
    const Case cases[] = {
        {1000, 0, 1'000'000'000, -1},   // no speed yet
        {1000, 500, 0, -1},             // no time passed: no division
        {1000, 500, -5, -1},            // clock went back
        {1000, 500, 1'000'000'000, 1},  // 500 B/s, 500 left
        {1000, 100, 1'000'000'000, 9},
        {1000, 1500, 1'000'000'000, 0},  // the files grew since the count
        {UINT64_MAX, 1, 1'000'000'000, INT_MAX},
        {10, 3, 2'000'000'000, 7},  // 1.5 B/s -> 1 B/s
    };
    for (const Case& c : cases)
        EXPECT_EQ(dirsync::remainingSecondsFor(c.total, c.done, c.elapsedNs), c.expected)
            << c.total << " " << c.done << " " << c.elapsedNs;
}

TEST(WindowsError, NeverZeroAndKnownCodes) {
    const std::pair<int, int> cases[] = {{ENOENT, 3}, {EACCES, 5}, {ENOSPC, 112}, {ENOTDIR, 267},
                                         {EIO, 1117}, {0, 31},     {12345, 31}};
    for (auto [err, code] : cases) EXPECT_EQ(dirsync::windowsErrorFor(err, false), code) << err;
    EXPECT_EQ(dirsync::windowsErrorFor(ENOENT, true), 2);
}

}  // namespace
