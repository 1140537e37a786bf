// Whole-file writes: the target changes only at commit, and never by half.
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "testsupport/mounted_image.h"
#include "testsupport/test_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::AtomicFileWriter;

// Counts the direct entries of a folder, used to spot a temporary file left beside the target.
size_t Entries(const fs::path& folder) {
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicFileWriter, TheTargetChangesOnlyAtCommit) {
    TestFolder folder;
    const fs::path target = folder.path() / "image.iso";
    // The target starts as "old" with mode 0640, which the committed file must keep.
    ASSERT_TRUE(platform::writeFileAtomic(target, "old", 0640, true));
    {
        // The writer works on a temporary file in the same folder; the target is untouched until
        // commit.
        auto writer = AtomicFileWriter::create(target);
        ASSERT_TRUE(writer) << writer.status.message;
        ASSERT_TRUE(writer.value->write("new ", 4));
        ASSERT_TRUE(writer.value->write("content", 7));
        EXPECT_EQ(platform::readFile(target).value, "old");
        EXPECT_EQ(Entries(folder.path()), 2u) << "the temporary file beside it";
        ASSERT_TRUE(writer.value->commit());
        EXPECT_FALSE(writer.value->write("x", 1)) << "nothing after the commit";
    }
    EXPECT_EQ(platform::readFile(target).value, "new content");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640)) << "the old file's mode";
    EXPECT_EQ(Entries(folder.path()), 1u);

    {
        auto abandoned = AtomicFileWriter::create(target);
        ASSERT_TRUE(abandoned);
        ASSERT_TRUE(abandoned.value->write("half", 4));
    }
    EXPECT_EQ(platform::readFile(target).value, "new content")
        << "a writer not committed changes nothing";
    EXPECT_EQ(Entries(folder.path()), 1u) << "and leaves nothing behind";

    // Creation fails at once when the target's folder is missing, before any byte is written.
    EXPECT_FALSE(AtomicFileWriter::create(folder.path() / "missing" / "x"));
}

// What keeps a settings file from being read is told with the file's name,
// whatever the file is.
TEST(ReadRegularFile, ARefusalSaysWhy) {
    TestFolder folder;
    const fs::path good = folder.path() / "good.ini";
    ASSERT_TRUE(platform::writeFileAtomic(good, "[a]\nb=1\n"));
    const platform::Result<std::string> read = platform::readRegularFile(good, 64);
    ASSERT_TRUE(read) << read.status.message;
    EXPECT_EQ(read.value, "[a]\nb=1\n");

    const fs::path fifo = folder.path() / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Each refusal: a missing file, a folder, a FIFO, and the 8-byte file read with a 4-byte
    // limit; only regular files within the limit are read.
    const struct {
        fs::path path;
        size_t maxBytes;
        int error;
    } cases[] = {
        {folder.path() / "missing.ini", 64, ENOENT},
        {folder.path(), 64, EINVAL},
        {fifo, 64, EINVAL},
        {good, 4, EFBIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const platform::Result<std::string> refused = platform::readRegularFile(c.path, c.maxBytes);
        EXPECT_EQ(refused.status.error, c.error);
        // The message is the path, a colon and the system's text for the error, with no step
        // named.
        EXPECT_EQ(refused.status.message, c.path.string() + ": " + std::strerror(c.error));
        EXPECT_TRUE(refused.value.empty());
    }
}

// A write or read the system refuses says which step failed and the kernel's
// reason, and a refused write leaves neither a target nor a temporary file.
TEST(WriteFileAtomic, ARefusalSaysWhy) {
    TestFolder folder;
    // An ext4 image too small for 16 MiB, mounted under the test folder, gives a volume that can
    // run full.
    MountedImage volume(ImageFileSystem::Ext4, folder.path(), 8);
    ASSERT_TRUE(volume.mounted()) << volume.whyNot();
    const fs::path inTheWay = volume.root() / "in the way";
    fs::create_directory(inTheWay);
    // Each case fails at a different step: 16 MiB cannot fit, a folder in the way cannot be
    // replaced, and a missing folder leaves nowhere for the temporary file.
    const struct {
        fs::path target;
        size_t bytes;
        int error;
        const char* step;
    } cases[] = {
        {volume.root() / "big.bin", 16 << 20, ENOSPC, "cannot write"},
        {inTheWay, 4, EISDIR, "cannot put it in place"},
        {volume.root() / "missing" / "x", 4, ENOENT, "cannot create a temporary file beside it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const platform::Status written =
            platform::writeFileAtomic(c.target, std::string(c.bytes, 'x'));
        EXPECT_EQ(written.error, c.error);
        // Write failures name the step between the path and the system's text.
        EXPECT_EQ(written.message,
                  c.target.string() + ": " + c.step + ": " + std::strerror(c.error));
    }
    // The failed writes left no target and no temporary file, and the folder in the way is
    // unchanged.
    EXPECT_FALSE(fs::exists(volume.root() / "big.bin"));
    EXPECT_TRUE(fs::is_empty(inTheWay));
    EXPECT_EQ(Entries(volume.root()), 2u) << "lost+found and the folder, nothing else";

    // readFile reports the same path-and-reason text; reading a folder gives EISDIR here.
    const struct {
        fs::path path;
        int error;
    } reads[] = {
        {volume.root() / "big.bin", ENOENT},
        {inTheWay, EISDIR},
    };
    for (const auto& c : reads) {
        SCOPED_TRACE(c.path);
        const platform::Result<std::string> read = platform::readFile(c.path);
        EXPECT_EQ(read.status.error, c.error);
        EXPECT_EQ(read.status.message, c.path.string() + ": " + std::strerror(c.error));
    }
}

}  // namespace
