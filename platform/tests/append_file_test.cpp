// A file kept open for appending: one descriptor, and what happens when the
// file is removed, renamed away, replaced or made readable by others meanwhile,
// with its folder watched and without.
#include "platform/append_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testsupport/test_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::AppendingFile;

// Reads the whole file as bytes, so tests can compare exact contents with their newlines.
std::string contentOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Keeps the twelve mode bits, setuid, setgid and sticky included, so a comparison with kPrivate
// fails on any extra bit.
fs::perms modeOf(const fs::path& p) {
    return fs::status(p).permissions() & fs::perms::mask;
}

// Owner read and write only (0600): the mode each file AppendingFile makes or appends to is
// expected to have.
const fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;

TEST(AppendingFile, OneDescriptorAcrossAppendsAndPaths) {
    TestFolder dir;
    const std::string day1 = (dir.path() / "day1.txt").string();
    const std::string day2 = (dir.path() / "day2.txt").string();
    AppendingFile file;
    EXPECT_TRUE(file.append(day1, ""));  // empty data only creates
    EXPECT_TRUE(fs::exists(day1));
    EXPECT_EQ(modeOf(day1), kPrivate);
    EXPECT_TRUE(file.append(day1, "a\n"));
    EXPECT_TRUE(file.append(day1, "b\n"));
    EXPECT_TRUE(file.isOpenAt(day1));
    // Two appends to one path reuse the descriptor the first one opened.
    EXPECT_EQ(openDescriptorsUnder(dir.path()), 1);
    // Moving to another path keeps the count at one, so the descriptor on day1 is given up when
    // day2 is opened.
    EXPECT_TRUE(file.append(day2, "c\n"));
    EXPECT_EQ(openDescriptorsUnder(dir.path()), 1);
    EXPECT_EQ(contentOf(day1), "a\nb\n");
    EXPECT_EQ(contentOf(day2), "c\n");
    file.close();
    EXPECT_EQ(openDescriptorsUnder(dir.path()), 0);
    // A missing folder is not made: append reports false.
    EXPECT_FALSE(file.append((dir.path() / "no" / "folder.txt").string(), "x\n"));
}

// The looped tests run once with the folder watched and once without, and expect the same outcome
// each time.
const AppendingFile::Watch kWatches[] = {AppendingFile::Watch::folder, AppendingFile::Watch::none};

TEST(AppendingFile, ARemovedFileIsMadeAgainAtOnce) {
    for (const AppendingFile::Watch watch : kWatches) {
        TestFolder dir;
        const std::string path = (dir.path() / "log.txt").string();
        AppendingFile file(std::chrono::hours(1), watch);  // removal needs no path check
        ASSERT_TRUE(file.append(path, "old\n"));
        // appendToOpen writes into the descriptor already open for this path; kWritten says the
        // bytes went there.
        ASSERT_EQ(file.appendToOpen(path, "more\n"), AppendingFile::Appended::kWritten);
        fs::remove(path);
        // With an hour between path checks the removal must still be noticed: the old descriptor
        // is refused, and "lost" reaches no file, as the new content shows.
        EXPECT_EQ(file.appendToOpen(path, "lost\n"), AppendingFile::Appended::kNotOpen);
        // append makes the file again, with the private mode and still a single descriptor.
        ASSERT_TRUE(file.append(path, "new\n"));
        EXPECT_EQ(contentOf(path), "new\n");
        EXPECT_EQ(modeOf(path), kPrivate);
        EXPECT_EQ(openDescriptorsUnder(dir.path()), 1);
        // And the next removal just as well.
        fs::remove(path);
        // A second removal is noticed the same way, so detection does not stop after the first
        // reopen.
        EXPECT_EQ(file.appendToOpen(path, "lost\n"), AppendingFile::Appended::kNotOpen);
        ASSERT_TRUE(file.append(path, "newer\n"));
        EXPECT_EQ(contentOf(path), "newer\n");
    }
}

TEST(AppendingFile, AWidenedModeIsNarrowedAtTheNextAppend) {
    for (const AppendingFile::Watch watch : kWatches) {
        TestFolder dir;
        const fs::path path = dir.path() / "log.txt";
        AppendingFile file(std::chrono::hours(1), watch);
        // Adds group and others read bits to the open file from outside AppendingFile.
        const auto widen = [&] {
            fs::permissions(path, fs::perms::group_read | fs::perms::others_read,
                            fs::perm_options::add);
        };
        ASSERT_TRUE(file.append(path.string(), "a\n"));
        widen();
        ASSERT_TRUE(file.append(path.string(), "b\n"));
        // The next append puts the mode back to 0600.
        EXPECT_EQ(modeOf(path), kPrivate);
        // Also where threads append side by side.
        widen();
        // A caller that gets kNotOpen falls back to append; either way the mode must end private
        // and each line appear once.
        if (file.appendToOpen(path.string(), "c\n") == AppendingFile::Appended::kNotOpen) {
            ASSERT_TRUE(file.append(path.string(), "c\n"));
        }
        EXPECT_EQ(modeOf(path), kPrivate);
        EXPECT_EQ(contentOf(path), "a\nb\nc\n");
    }
}

// With the folder watched, a rotated file is followed at the next append.
// Without, at the next path check; until then lines go on into the renamed
// file, so none is lost.
TEST(AppendingFile, ARenamedFileIsFollowed) {
    TestFolder dir;
    const fs::path path = dir.path() / "log.txt";
    const fs::path rotated = dir.path() / "log.txt.1";
    // Per case: how often the path is checked, whether the folder is watched, and what each file
    // must hold; a null inNew means no file may exist at the old path.
    struct Case {
        std::chrono::milliseconds recheck;
        AppendingFile::Watch watch;
        const char* inRotated;
        const char* inNew;
    };
    const Case cases[] = {
        {std::chrono::milliseconds(0), AppendingFile::Watch::folder, "a\n", "b\n"},
        {std::chrono::hours(1), AppendingFile::Watch::folder, "a\n", "b\n"},
        {std::chrono::milliseconds(0), AppendingFile::Watch::none, "a\n", "b\n"},
        {std::chrono::hours(1), AppendingFile::Watch::none, "a\nb\n", nullptr},
    };
    for (const Case& c : cases) {
        // An int rather than a bool, so the failure message prints 0 or 1.
        const int watched = c.watch == AppendingFile::Watch::folder;
        // The cases share one folder, so files from the previous case are cleared first.
        fs::remove(path);
        fs::remove(rotated);
        AppendingFile file(c.recheck, c.watch);
        ASSERT_TRUE(file.append(path.string(), "a\n"));
        fs::rename(path, rotated);
        ASSERT_TRUE(file.append(path.string(), "b\n"));
        EXPECT_EQ(contentOf(rotated), c.inRotated) << c.recheck.count() << " " << watched;
        EXPECT_EQ(fs::exists(path), c.inNew != nullptr) << c.recheck.count() << " " << watched;
        if (c.inNew) {
            EXPECT_EQ(contentOf(path), c.inNew);
        }
        // Whether or not the rename is followed, only one descriptor stays open.
        EXPECT_EQ(openDescriptorsUnder(dir.path()), 1);
    }
}

// Another file renamed onto the path takes the next append; a folder renamed
// above the watched one is seen by the path check alone.
TEST(AppendingFile, AReplacedFileAndAMovedFolder) {
    TestFolder dir;
    const fs::path path = dir.path() / "log.txt";
    const fs::path other = dir.path() / "other.txt";
    {
        // One argument: an hour between path checks and the constructor's default watch.
        AppendingFile file(std::chrono::hours(1));
        ASSERT_TRUE(file.append(path.string(), "a\n"));
        std::ofstream(other) << "other\n";
        // Renaming other onto the path replaces the file; "a" goes away with the replaced file,
        // and "b" must land after "other".
        fs::rename(other, path);
        if (file.appendToOpen(path.string(), "b\n") == AppendingFile::Appended::kNotOpen) {
            ASSERT_TRUE(file.append(path.string(), "b\n"));
        }
        EXPECT_EQ(contentOf(path), "other\nb\n");
    }
    struct Case {
        std::chrono::milliseconds recheck;
        const char* inMoved;
        const char* inNew;
    };
    // With checks every 0 ms "b" goes into a new file at the old path; with an hour it follows the
    // moved file and nothing is made at the old path.
    const Case cases[] = {{std::chrono::milliseconds(0), "a\n", "b\n"},
                          {std::chrono::hours(1), "a\nb\n", nullptr}};
    for (const Case& c : cases) {
        const fs::path parent = dir.path() / "parent";
        const fs::path moved = dir.path() / "moved";
        fs::remove_all(parent);
        fs::remove_all(moved);
        fs::create_directories(parent / "log");
        const fs::path day = parent / "log" / "day.txt";
        AppendingFile file(c.recheck);
        ASSERT_TRUE(file.append(day.string(), "a\n"));
        fs::rename(parent, moved);
        // The old path exists again as an empty folder, so a reopen there can succeed.
        fs::create_directories(parent / "log");
        if (file.appendToOpen(day.string(), "b\n") == AppendingFile::Appended::kNotOpen) {
            ASSERT_TRUE(file.append(day.string(), "b\n"));
        }
        EXPECT_EQ(contentOf(moved / "log" / "day.txt"), c.inMoved) << c.recheck.count();
        EXPECT_EQ(fs::exists(day), c.inNew != nullptr) << c.recheck.count();
        if (c.inNew) {
            EXPECT_EQ(contentOf(day), c.inNew);
        }
    }
}

// The folder removed and made again is watched anew: a removal of the file
// in it is seen at once as before.
TEST(AppendingFile, AFolderMadeAgainIsWatchedAgain) {
    TestFolder dir;
    const fs::path folder = dir.path() / "log";
    const std::string path = (folder / "log.txt").string();
    fs::create_directories(folder);
    AppendingFile file(std::chrono::hours(1));
    ASSERT_TRUE(file.append(path, "a\n"));
    fs::remove_all(folder);
    // Removing the watched folder removes the file in it, and that is seen at once.
    EXPECT_EQ(file.appendToOpen(path, "lost\n"), AppendingFile::Appended::kNotOpen);
    // With the folder gone append cannot make the file, and it makes no folders.
    EXPECT_FALSE(file.append(path, "lost\n"));
    fs::create_directories(folder);
    ASSERT_TRUE(file.append(path, "b\n"));
    // After the reopen the new folder is watched, so the hour-long check interval does not delay
    // seeing the next removal.
    EXPECT_EQ(file.appendToOpen(path, "c\n"), AppendingFile::Appended::kWritten);
    fs::remove(path);
    EXPECT_EQ(file.appendToOpen(path, "lost\n"), AppendingFile::Appended::kNotOpen);
    ASSERT_TRUE(file.append(path, "d\n"));
    EXPECT_EQ(contentOf(path), "d\n");
    EXPECT_EQ(openDescriptorsUnder(dir.path()), 1);
}

// A child made by fork() that appends too takes no change from its parent's
// watch: the parent still sees the file go that the child saw go.
TEST(AppendingFile, AForkedChildLeavesTheParentsWatchAlone) {
    TestFolder dir;
    const std::string path = (dir.path() / "log.txt").string();
    AppendingFile file(std::chrono::hours(1));
    ASSERT_TRUE(file.append(path, "a\n"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child removes the file and makes it again with "child".
        fs::remove(path);
        const bool ok = file.appendToOpen(path, "lost\n") == AppendingFile::Appended::kNotOpen &&
                        file.append(path, "child\n");
        // _exit skips exit handlers and the flushing of stdio buffers inherited from the parent;
        // the child's verdict travels only in its exit status.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Though the child already reopened, the parent must also refuse its old descriptor and
    // reopen, appending after "child".
    EXPECT_EQ(file.appendToOpen(path, "lost\n"), AppendingFile::Appended::kNotOpen);
    ASSERT_TRUE(file.append(path, "parent\n"));
    EXPECT_EQ(contentOf(path), "child\nparent\n");
}

}  // namespace
