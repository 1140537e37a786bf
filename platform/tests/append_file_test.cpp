// A file kept open for appending: one descriptor, and what happens when the
// file is removed, renamed away or made readable by others meanwhile.
#include "platform/append_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testsupport/test_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::AppendingFile;

std::string contentOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

fs::perms modeOf(const fs::path& p) {
    return fs::status(p).permissions() & fs::perms::mask;
}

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
    EXPECT_EQ(openDescriptorsUnder(dir.path()), 1);
    EXPECT_TRUE(file.append(day2, "c\n"));
    EXPECT_EQ(openDescriptorsUnder(dir.path()), 1);
    EXPECT_EQ(contentOf(day1), "a\nb\n");
    EXPECT_EQ(contentOf(day2), "c\n");
    file.close();
    EXPECT_EQ(openDescriptorsUnder(dir.path()), 0);
    EXPECT_FALSE(file.append((dir.path() / "no" / "folder.txt").string(), "x\n"));
}

TEST(AppendingFile, ARemovedFileIsMadeAgainAtOnce) {
    TestFolder dir;
    const std::string path = (dir.path() / "log.txt").string();
    AppendingFile file(std::chrono::hours(1));  // removal needs no path check
    ASSERT_TRUE(file.append(path, "old\n"));
    fs::remove(path);
    ASSERT_TRUE(file.append(path, "new\n"));
    EXPECT_EQ(contentOf(path), "new\n");
    EXPECT_EQ(modeOf(path), kPrivate);
    EXPECT_EQ(openDescriptorsUnder(dir.path()), 1);
}

TEST(AppendingFile, AWidenedModeIsNarrowedAtTheNextAppend) {
    TestFolder dir;
    const fs::path path = dir.path() / "log.txt";
    AppendingFile file;
    ASSERT_TRUE(file.append(path.string(), "a\n"));
    fs::permissions(path, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    ASSERT_TRUE(file.append(path.string(), "b\n"));
    EXPECT_EQ(modeOf(path), kPrivate);
    EXPECT_EQ(contentOf(path), "a\nb\n");
}

// A rotated file is followed at the next path check; until then lines go on
// into the renamed file, so none is lost.
TEST(AppendingFile, ARenamedFileIsFollowedAtThePathCheck) {
    TestFolder dir;
    const fs::path path = dir.path() / "log.txt";
    const fs::path rotated = dir.path() / "log.txt.1";
    struct Case {
        std::chrono::milliseconds recheck;
        const char* inRotated;
        const char* inNew;
    };
    const Case cases[] = {{std::chrono::milliseconds(0), "a\n", "b\n"},
                          {std::chrono::hours(1), "a\nb\n", nullptr}};
    for (const Case& c : cases) {
        fs::remove(path);
        fs::remove(rotated);
        AppendingFile file(c.recheck);
        ASSERT_TRUE(file.append(path.string(), "a\n"));
        fs::rename(path, rotated);
        ASSERT_TRUE(file.append(path.string(), "b\n"));
        EXPECT_EQ(contentOf(rotated), c.inRotated) << c.recheck.count();
        EXPECT_EQ(fs::exists(path), c.inNew != nullptr);
        if (c.inNew) {
            EXPECT_EQ(contentOf(path), c.inNew);
        }
        EXPECT_EQ(openDescriptorsUnder(dir.path()), 1);
    }
}

}  // namespace
