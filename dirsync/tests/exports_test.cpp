#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>

#include "dirsync/mirrorwell.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;

TEST(Exports, FoundByTheirPlainNames) {
    EXPECT_NE(dlsym(RTLD_DEFAULT, "syncDirectories"), nullptr);
    EXPECT_NE(dlsym(RTLD_DEFAULT, "set_backupfile_status"), nullptr);
}

TEST(Exports, StopFlagKeepsTheLowByte) {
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

    set_backupfile_status(0);
    int items = 0;
    uint64_t bytes = 0;
    ASSERT_EQ(syncDirectories(3, &src, &dst, true, &items, &bytes, {}), 0);
    EXPECT_EQ(items, 2);
    EXPECT_EQ(bytes, 7u);
    int calls = 0;
    ASSERT_EQ(syncDirectories(3, &src, &dst, false, &items, &bytes,
                              [&](int total, int, int, int id) {
                                  ++calls;
                                  EXPECT_EQ(total, 2);
                                  EXPECT_EQ(id, 3);
                              }),
              0);
    EXPECT_EQ(calls, 4);
    EXPECT_TRUE(fs::exists(dst / "sub" / "f"));

    EXPECT_EQ(syncDirectories(3, nullptr, &dst, true, &items, &bytes, {}), 87);
    EXPECT_EQ(syncDirectories(3, &src, &dst, true, nullptr, &bytes, {}), 87);
}
