// Unbuffered files and file-system space on a real temporary folder.
#include "platform/unbuffered_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "testsupport/test_folder.h"

namespace {

using platform::AlignedBuffer;
using platform::UnbufferedFile;

// The test folder held open, as the callers hold theirs.
platform::Folder held(const TestFolder& folder) {
    platform::Folder out;
    EXPECT_EQ(platform::Folder::open(folder.path(), out), 0);
    return out;
}

TEST(UnbufferedFile, WrittenBytesReadBackAndTheEndReadsZero) {
    TestFolder folder;
    const platform::Folder at = held(folder);
    AlignedBuffer out(64 * 1024), in(64 * 1024);
    ASSERT_TRUE(out.data() && in.data());
    for (size_t i = 0; i < out.size(); ++i) out.data()[i] = uint8_t(i * 7 + 1);

    auto created = UnbufferedFile::createNewIn(at, "1.scan");
    ASSERT_TRUE(created) << created.status.message;
    auto w = created.value->write(out.data(), out.size());
    EXPECT_EQ(w.error, 0);
    EXPECT_EQ(w.bytes, out.size());
    w = created.value->write(out.data(), 4096);
    EXPECT_EQ(w.bytes, 4096u);
    ASSERT_TRUE(created.value->close());

    auto opened = UnbufferedFile::openReadIn(at, "1.scan");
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
    auto created = UnbufferedFile::createNewIn(held(folder), "1.scan");
    EXPECT_FALSE(created);
    EXPECT_EQ(created.status.error, EEXIST);
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "the user's own");
}

TEST(UnbufferedFile, OpeningAMissingFileFails) {
    TestFolder folder;
    auto opened = UnbufferedFile::openReadIn(held(folder), "none");
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.status.error, ENOENT);
}

// Every byte asked for is there, on the transfer alignment; a buffer of a
// huge page or more starts on a huge-page boundary, so huge pages can back it.
TEST(AlignedBuffer, SizesAlignmentAndEveryByteUsable) {
    constexpr size_t kHuge = size_t(2) << 20;
    for (size_t size : {size_t(1), size_t(4096), size_t(4097), size_t(1) << 20, kHuge - 1, kHuge,
                        kHuge + 1, size_t(8) << 20}) {
        SCOPED_TRACE(size);
        AlignedBuffer b(size);
        ASSERT_NE(b.data(), nullptr);
        EXPECT_EQ(b.size(), size);
        const auto at = reinterpret_cast<uintptr_t>(b.data());
        EXPECT_EQ(at % AlignedBuffer::kAlignment, 0u);
        if (size >= kHuge) {
            EXPECT_EQ(at % kHuge, 0u);
        }
        std::memset(b.data(), 0xA5, size);
        EXPECT_EQ(b.data()[0], 0xA5);
        EXPECT_EQ(b.data()[size - 1], 0xA5);
    }
    AlignedBuffer none(0);
    EXPECT_EQ(none.data(), nullptr);
    EXPECT_EQ(none.size(), 0u);
}

// A large buffer serves as the source and the target of direct transfers,
// sliced as the surface scan slices its pipeline block.
TEST(AlignedBuffer, SlicesOfALargeBufferCarryDirectTransfers) {
    TestFolder folder;
    const platform::Folder at = held(folder);
    constexpr size_t kSlice = size_t(1) << 20;
    AlignedBuffer out(4 * kSlice), in(4 * kSlice);
    ASSERT_TRUE(out.data() && in.data());
    for (size_t i = 0; i < out.size(); ++i) out.data()[i] = uint8_t(i * 13 + i / 4096);
    auto created = UnbufferedFile::createNewIn(at, "1.scan");
    ASSERT_TRUE(created) << created.status.message;
    for (size_t s = 0; s < 4; ++s) {
        const auto w = created.value->write(out.data() + s * kSlice, kSlice);
        ASSERT_EQ(w.error, 0);
        ASSERT_EQ(w.bytes, kSlice);
    }
    ASSERT_TRUE(created.value->close());
    auto opened = UnbufferedFile::openReadIn(at, "1.scan");
    ASSERT_TRUE(opened) << opened.status.message;
    for (size_t s = 4; s-- > 0;) {  // into the slices in another order
        const auto r = opened.value->read(in.data() + s * kSlice, kSlice);
        ASSERT_EQ(r.error, 0);
        ASSERT_EQ(r.bytes, kSlice);
    }
    for (size_t s = 0; s < 4; ++s)
        EXPECT_EQ(std::memcmp(in.data() + s * kSlice, out.data() + (3 - s) * kSlice, kSlice), 0)
            << s;
}

// A reserved file has its length at once; slices written at their offsets
// from several threads, in any order, read back in place, a read at the end
// gives what is left, and a cut keeps the beginning.
TEST(UnbufferedFile, AReservedFileTakesWritesInAnyOrderAndReadsBackAtOffsets) {
    TestFolder folder;
    const platform::Folder at = held(folder);
    constexpr size_t kSlice = 64 * 1024;
    constexpr size_t kSlices = 8;
    AlignedBuffer out(kSlices * kSlice), in(kSlices * kSlice);
    ASSERT_TRUE(out.data() && in.data());
    for (size_t i = 0; i < out.size(); ++i) out.data()[i] = uint8_t(i * 7 + i / 4096);

    auto created = UnbufferedFile::createNewIn(at, "1.scan");
    ASSERT_TRUE(created) << created.status.message;
    UnbufferedFile& file = *created.value;
    ASSERT_TRUE(file.reserve(out.size()));
    EXPECT_EQ(file.size().value, out.size());
    std::vector<std::thread> writers;
    std::vector<UnbufferedFile::Transfer> results(kSlices);
    for (size_t s = kSlices; s-- > 0;) {
        writers.emplace_back(
            [&, s] { results[s] = file.writeAt(s * kSlice, out.data() + s * kSlice, kSlice); });
    }
    for (auto& w : writers) w.join();
    for (const auto& r : results) {
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.bytes, kSlice);
    }
    ASSERT_TRUE(file.close());

    auto opened = UnbufferedFile::openReadIn(at, "1.scan");
    ASSERT_TRUE(opened) << opened.status.message;
    for (size_t s = kSlices; s-- > 0;) {
        const auto r = opened.value->readAt(s * kSlice, in.data() + s * kSlice, kSlice);
        ASSERT_EQ(r.error, 0);
        ASSERT_EQ(r.bytes, kSlice);
    }
    EXPECT_EQ(std::memcmp(in.data(), out.data(), out.size()), 0);
    const auto tail = opened.value->readAt(out.size() - 4096, in.data(), kSlice);
    EXPECT_EQ(tail.error, 0);
    EXPECT_EQ(tail.bytes, 4096u);
    const auto past = opened.value->readAt(out.size(), in.data(), kSlice);
    EXPECT_EQ(past.error, 0);
    EXPECT_EQ(past.bytes, 0u);

    auto cut = UnbufferedFile::createNewIn(at, "2.scan");
    ASSERT_TRUE(cut);
    ASSERT_TRUE(cut.value->reserve(out.size()));
    ASSERT_EQ(cut.value->writeAt(0, out.data(), kSlice).bytes, kSlice);
    ASSERT_TRUE(cut.value->truncate(kSlice));
    ASSERT_TRUE(cut.value->close());
    EXPECT_EQ(std::filesystem::file_size(folder.path() / "2.scan"), kSlice);
}

TEST(FileSystemSpace, ATemporaryFolderHasSpaceAndASectorSize) {
    TestFolder folder;
    auto space = platform::fileSystemSpace(folder.path());
    ASSERT_TRUE(space) << space.status.message;
    EXPECT_GT(space.value.totalBytes, 0u);
    EXPECT_LE(space.value.availableBytes, space.value.totalBytes);
    const uint32_t s = space.value.sectorSize;
    EXPECT_TRUE(s >= 512 && (s & (s - 1)) == 0) << s;
    const uint64_t unit = space.value.allocationUnit;
    EXPECT_TRUE(unit >= 512 && (unit & (unit - 1)) == 0) << unit;
}

// By name in a folder held open: a new file is made there or not at all
// (whatever holds the name, a link included, is left alone), and only a
// regular file is opened, never through a link; the names are checked
// against the files by identity; the space is that of the folder's file
// system, wherever its path leads by now.
TEST(UnbufferedFile, ByNameInAHeldFolderNeverThroughALink) {
    TestFolder dir;
    const auto root = dir.path() / "volume";
    std::filesystem::create_directory(root);
    const auto host = dir.path() / "host.bin";
    std::ofstream(host) << "the host's own";
    platform::Folder folder;
    ASSERT_EQ(platform::Folder::openWithoutLinks(root, folder), 0);
    std::filesystem::create_symlink(host, root / "link.tmp");
    ASSERT_EQ(::mkfifo((root / "pipe.tmp").c_str(), 0600), 0);

    auto made = UnbufferedFile::createNewIn(folder, "test.tmp", 0600);
    ASSERT_TRUE(made) << made.status.message;
    AlignedBuffer block(4096);
    std::memset(block.data(), 0x5A, block.size());
    ASSERT_EQ(made.value->write(block.data(), block.size()).bytes, block.size());
    const auto identity = made.value->identity();
    ASSERT_TRUE(identity);
    EXPECT_TRUE(folder.holds("test.tmp", platform::EntryKind::RegularFile, identity.value));
    EXPECT_EQ(std::filesystem::status(root / "test.tmp").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(UnbufferedFile::createNewIn(folder, "test.tmp").status.error, EEXIST);
    EXPECT_EQ(UnbufferedFile::createNewIn(folder, "link.tmp").status.error, EEXIST);
    EXPECT_EQ(UnbufferedFile::openReadIn(folder, "link.tmp").status.error, ELOOP);
    EXPECT_EQ(UnbufferedFile::openReadIn(folder, "pipe.tmp").status.error, EINVAL);
    EXPECT_EQ(UnbufferedFile::openReadIn(folder, "none").status.error, ENOENT);
    EXPECT_FALSE(folder.holds("link.tmp", platform::EntryKind::RegularFile, identity.value));

    // The test file swapped for a link to the host's file: the name is no
    // longer the file made, and the file made still reads as written.
    std::filesystem::rename(root / "test.tmp", root / "moved.tmp");
    std::filesystem::create_symlink(host, root / "test.tmp");
    EXPECT_FALSE(folder.holds("test.tmp", platform::EntryKind::RegularFile, identity.value));
    EXPECT_TRUE(folder.holds("moved.tmp", platform::EntryKind::RegularFile, identity.value));
    auto reopened = UnbufferedFile::openReadIn(folder, "moved.tmp");
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened.value->identity().value, identity.value);
    EXPECT_EQ(reopened.value->size().value, block.size());
    ASSERT_TRUE(made.value->close());

    // The folder itself moved and its name made a link to a file system of no size.
    const auto space = platform::fileSystemSpace(folder);
    ASSERT_TRUE(space) << space.status.message;
    std::filesystem::rename(root, dir.path() / "elsewhere");
    std::filesystem::create_directory_symlink("/proc", root);
    EXPECT_EQ(platform::fileSystemSpace(root).value.totalBytes, 0u);
    EXPECT_EQ(platform::fileSystemSpace(folder).value.totalBytes, space.value.totalBytes);
    EXPECT_GT(space.value.totalBytes, 0u);
    std::ifstream left(host);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(left), {}), "the host's own");
}

TEST(FileSystemSpace, NoFileSystemAtAMissingOrEmptyPath) {
    TestFolder folder;
    EXPECT_FALSE(platform::fileSystemSpace(folder.path() / "gone" / "deeper"));
    EXPECT_FALSE(platform::fileSystemSpace(""));
}

}  // namespace
