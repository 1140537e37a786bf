/*
 * Checks that createSparseFile makes a file of the requested size under a unique name with the
 * given prefix, private to its owner and holding no data yet. It also checks that dataExtents then
 * reports only the blocks a later write filled. The failure cases cover a missing folder and two
 * zero-byte files made with the same prefix, which must get different names.
 */
#include "platform/sparse_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testsupport/test_folder.h"

TEST(SparseFile, StartsAsOneHoleAndReportsWhatWasWritten) {
    TestFolder folder;
    auto file = platform::createSparseFile(folder.path(), "img-", 64ull << 30);
    ASSERT_TRUE(file) << file.status.message;
    EXPECT_EQ(file.value.parent_path(), folder.path());
    EXPECT_EQ(file.value.filename().string().rfind("img-", 0), 0u);
    EXPECT_EQ(std::filesystem::file_size(file.value), 64ull << 30);
    struct stat st {};
    ASSERT_EQ(::stat(file.value.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto none = platform::dataExtents(file.value);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none.value.empty());

    // Ten bytes written 5 GiB into the file must show up as an extent of whole blocks around them,
    // ending within 1 MiB of the write.
    const uint64_t at = 5ull << 30;
    {
        std::fstream f(file.value, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(at));
        f << std::string(10, 'x');
    }
    auto some = platform::dataExtents(file.value);
    ASSERT_TRUE(some);
    ASSERT_FALSE(some.value.empty());
    // The file system reports whole blocks: the extent covers the bytes written.
    EXPECT_LE(some.value.front().offset, at);
    EXPECT_GE(some.value.back().offset + some.value.back().length, at + 10);
    EXPECT_LT(some.value.back().offset + some.value.back().length, at + (1 << 20));
}

TEST(SparseFile, Failures) {
    TestFolder folder;
    EXPECT_FALSE(platform::createSparseFile(folder.path() / "missing", "x", 1));
    EXPECT_FALSE(platform::dataExtents(folder.path() / "missing"));
    auto two = platform::createSparseFile(folder.path(), "x", 0);
    auto three = platform::createSparseFile(folder.path(), "x", 0);
    ASSERT_TRUE(two && three);
    EXPECT_NE(two.value, three.value);
}
