/*
 * Tests the library through its exported entry points. dlsym finds both by their unmangled names,
 * set_backupfile_status answers only the low byte of its argument, and a count pass followed by a
 * copy pass reports totals and progress. Each run first sets the status to 0, since that value is
 * shared by every test in the process. The last test forks after runs and checks that the child's
 * exit ends normally.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "dirsync/mirrorwell.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;

TEST(Exports, FoundByTheirPlainNames) {
    EXPECT_NE(dlsym(RTLD_DEFAULT, "syncDirectories"), nullptr);
    EXPECT_NE(dlsym(RTLD_DEFAULT, "set_backupfile_status"), nullptr);
}

TEST(Exports, StopFlagKeepsTheLowByte) {
    // 0x100 answers 0 and 0x101 answers 1: only the low byte is kept.
    EXPECT_EQ(set_backupfile_status(1), 1);
    EXPECT_EQ(set_backupfile_status(0x100), 0);
    EXPECT_EQ(set_backupfile_status(0x101), 1);
    EXPECT_EQ(set_backupfile_status(0), 0);
}

TEST(Exports, ARunThroughTheLibrary) {
    TestFolder dir;
    fs::path src = dir.path() / "src", dst = dir.path() / "dst";
    fs::create_directories(src / "sub");
    std::ofstream(src / "sub" / "f") << "content";
    fs::create_directories(dst);

    // A value left by an earlier test would otherwise carry into this run.
    set_backupfile_status(0);
    int items = 0;
    uint64_t bytes = 0;
    ASSERT_EQ(syncDirectories(3, &src, &dst, true, &items, &bytes, {}), 0);
    // Two items are the folder sub and its file f; seven bytes are the length of "content".
    EXPECT_EQ(items, 2);
    EXPECT_EQ(bytes, 7u);
    int calls = 0;
    ASSERT_EQ(syncDirectories(3, &src, &dst, false, &items, &bytes,
                              [&](int total, int, int, int id) {
                                  ++calls;
                                  EXPECT_EQ(total, 2);
                                  // The callback's last argument echoes the 3 given as
                                  // syncDirectories' first.
                                  EXPECT_EQ(id, 3);
                              }),
              0);
    EXPECT_EQ(calls, 4);
    EXPECT_TRUE(fs::exists(dst / "sub" / "f"));

    // A null source path or a null item-count pointer both answer 87.
    EXPECT_EQ(syncDirectories(3, nullptr, &dst, true, &items, &bytes, {}), 87);
    EXPECT_EQ(syncDirectories(3, &src, &dst, true, nullptr, &bytes, {}), 87);
}

// The library keeps its threads after a run; a child process forked then has
// none of them, and its normal exit must not wait for them.
TEST(Exports, AChildForkedAfterARunExitsNormally) {
    TestFolder dir;
    fs::path src = dir.path() / "src", dst = dir.path() / "dst";
    fs::create_directories(src / "sub");
    for (int i = 0; i < 40; ++i) std::ofstream(src / ("f" + std::to_string(i))) << i;
    fs::create_directories(dst);
    set_backupfile_status(0);
    int items = 0;
    uint64_t bytes = 0;
    ASSERT_EQ(syncDirectories(0, &src, &dst, true, &items, &bytes, {}), 0);
    ASSERT_EQ(syncDirectories(0, &src, &dst, false, &items, &bytes, {}), 0);

    // Flushed before fork so the child's exit does not write the parent's buffered output a second
    // time.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);  // a wait for the parent's threads ends here
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
