#include "files/write_all.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "helpers/answering_volume.h"
#include "platform/append_file.h"
#include "platform/atomic_file.h"
#include "platform/file_tree.h"
#include "platform/unbuffered_file.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;
using namespace platform;

// Each write answers with the next of answers: bytes taken, or -errno.
TEST(WriteAll, EveryAnswerOfAWrite) {
    struct Case {
        const char* name;
        std::vector<ssize_t> answers;
        bool stopped;
        int error;
        size_t done;
    };
    const Case cases[] = {
        {"all at once", {8}, false, 0, 8},
        {"in parts", {3, 5}, false, 0, 8},
        {"interrupted, then all", {-EINTR, 8}, false, 0, 8},
        {"nothing taken", {3, 0}, false, EIO, 3},
        {"full", {4, -ENOSPC}, false, ENOSPC, 4},
        {"stopped before the first", {8}, true, ECANCELED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<char> stop{c.stopped ? char{1} : char{0}};
        size_t calls = 0, done = 0;
        const int err = writeAll(
            8, done,
            [&](size_t at) -> ssize_t {
                EXPECT_EQ(at, done);
                const ssize_t n = c.answers.at(calls++);
                if (n >= 0) return n;
                errno = static_cast<int>(-n);
                return -1;
            },
            &stop);
        EXPECT_EQ(err, c.error);
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(calls, c.stopped ? 0u : c.answers.size());
    }
}

// The volume's writes take nothing (a few hundred times, then they fail: a
// loop that takes nothing for progress has written more than once by then).
class AWriteThatTakesNothing : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(volume.mounted()) << volume.whyNot();
        volume.answerWrites({{0}, 1});
        ASSERT_EQ(Folder::open(volume.root(), folder), 0);
    }

    TestFolder dir;
    AnsweringVolume volume{dir.path() / "volume"};
    Folder folder;
};

TEST_F(AWriteThatTakesNothing, FailsEveryWriterAtOnce) {
    EXPECT_FALSE(appendToFile(volume.root() / "log.txt", "a line\n"));
    EXPECT_EQ(volume.writesSeen(), 1);

    EXPECT_EQ(writeFileAtomic(volume.root() / "settings.ini", "[a]\n", 0600).error, EIO);
    EXPECT_EQ(volume.writesSeen(), 2);

    auto made = UnbufferedFile::createNewIn(folder, "1.scan", 0600);
    ASSERT_TRUE(made) << made.status.message;
    const std::string block(4096, 'x');
    EXPECT_EQ(made.value->write(block.data(), block.size()).error, EIO);
    EXPECT_EQ(made.value->writeAt(0, block.data(), block.size()).error, EIO);
    EXPECT_EQ(volume.writesSeen(), 4);
}

// A copy whose target refuses a write, or takes nothing, ends at once, failed
// at the target, with no temporary left; a stop during it ends it before its
// next write, also in the middle of a block the plain loop has read. Each route the copy may take
// (in-kernel, then the plain loop) meets the answer.
TEST(CopyToATarget, EndsAtTheFirstWriteItRefuses) {
    TestFolder dir;
    constexpr size_t kSize = 512 * 1024;  // less than a piece between looks at the stop
    {
        std::ofstream out(dir.path() / "a.bin", std::ios::binary);
        out << std::string(kSize, 'a');
    }
    AnsweringVolume volume(dir.path() / "volume");
    ASSERT_TRUE(volume.mounted()) << volume.whyNot();
    Folder from, to;
    ASSERT_EQ(Folder::open(dir.path(), from), 0);
    ASSERT_EQ(Folder::open(volume.root(), to), 0);
    EntryStat st;
    ASSERT_EQ(from.statChild("a.bin", false, st), 0);

    struct Case {
        const char* name;
        int64_t answer;
        int error;
    };
    const Case cases[] = {{"nothing taken", 0, EIO}, {"full", -ENOSPC, ENOSPC}, {"EIO", -EIO, EIO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        volume.answerWrites({{c.answer}, 1});
        const int before = volume.writesSeen();
        std::string temp;
        uint64_t copied = 0;
        CopySide side = CopySide::None;
        EXPECT_EQ(copyToTemporary(from, "a.bin", st, to, "a.bin", {}, temp, copied, &side),
                  c.error);
        EXPECT_EQ(side, CopySide::Target);
        EXPECT_TRUE(temp.empty());
        EXPECT_EQ(volume.files(), 0);
        // One for the in-kernel copy, one for the plain loop that takes it again.
        EXPECT_LE(volume.writesSeen() - before, 2);
    }

    // The in-kernel copy refused, the plain loop's first write takes half.
    volume.answerWrites({{-EINVAL, AnsweringVolume::kHalf}, 2, 2});
    const int before = volume.writesSeen();
    std::string temp;
    uint64_t copied = 0;
    CopySide side = CopySide::Target;
    EXPECT_EQ(copyToTemporary(from, "a.bin", st, to, "a.bin", {}, temp, copied, &side, false,
                              volume.stop()),
              ECANCELED);
    EXPECT_EQ(side, CopySide::None);
    EXPECT_EQ(volume.writesSeen() - before, 2);
    EXPECT_TRUE(temp.empty());
    EXPECT_EQ(volume.files(), 0);
}
