// Unbuffered files and file-system space on a real temporary folder.
#include "platform/unbuffered_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "testsupport/test_folder.h"

namespace {

using platform::AlignedBuffer;
using platform::UnbufferedFile;

TEST(UnbufferedFile, WrittenBytesReadBackAndTheEndReadsZero) {
    TestFolder folder;
    const auto path = folder.path() / "1.scan";
    AlignedBuffer out(64 * 1024), in(64 * 1024);
    ASSERT_TRUE(out.data() && in.data());
    for (size_t i = 0; i < out.size(); ++i) out.data()[i] = uint8_t(i * 7 + 1);

    auto created = UnbufferedFile::createNew(path);
    ASSERT_TRUE(created) << created.status.message;
    auto w = created.value->write(out.data(), out.size());
    EXPECT_EQ(w.error, 0);
    EXPECT_EQ(w.bytes, out.size());
    w = created.value->write(out.data(), 4096);
    EXPECT_EQ(w.bytes, 4096u);
    ASSERT_TRUE(created.value->close());

    auto opened = UnbufferedFile::openRead(path);
    ASSERT_TRUE(opened) << opened.status.message;
    EXPECT_EQ(opened.value->size().value, out.size() + 4096);
    auto r = opened.value->read(in.data(), in.size());
    EXPECT_EQ(r.bytes, in.size());
    EXPECT_EQ(std::memcmp(in.data(), out.data(), in.size()), 0);
    r = opened.value->read(in.data(), in.size());  // only the tail is left
    EXPECT_EQ(r.bytes, 4096u);
    EXPECT_EQ(std::memcmp(in.data(), out.data(), 4096), 0);
    r = opened.value->read(in.data(), in.size());
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.error, 0);
}

TEST(UnbufferedFile, ANameInUseIsNeverOverwritten) {
    TestFolder folder;
    const auto path = folder.path() / "1.scan";
    std::ofstream(path) << "the user's own";
    auto created = UnbufferedFile::createNew(path);
    EXPECT_FALSE(created);
    EXPECT_EQ(created.status.error, EEXIST);
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "the user's own");
}

TEST(UnbufferedFile, OpeningAMissingFileFails) {
    TestFolder folder;
    auto opened = UnbufferedFile::openRead(folder.path() / "none");
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.status.error, ENOENT);
}

TEST(FileSystemSpace, ATemporaryFolderHasSpaceAndASectorSize) {
    TestFolder folder;
    auto space = platform::fileSystemSpace(folder.path());
    ASSERT_TRUE(space) << space.status.message;
    EXPECT_GT(space.value.totalBytes, 0u);
    EXPECT_LE(space.value.availableBytes, space.value.totalBytes);
    const uint32_t s = space.value.sectorSize;
    EXPECT_TRUE(s >= 512 && (s & (s - 1)) == 0) << s;
}

TEST(FileSystemSpace, NoFileSystemAtAMissingOrEmptyPath) {
    TestFolder folder;
    EXPECT_FALSE(platform::fileSystemSpace(folder.path() / "gone" / "deeper"));
    EXPECT_FALSE(platform::fileSystemSpace(""));
}

}  // namespace
