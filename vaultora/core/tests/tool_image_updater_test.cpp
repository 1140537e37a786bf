// The rules of the tool image's update: versions compared as numbers, and
// work folders emptied without following links out of them.
#include "vaultora/tool_image_updater.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/test_folder.h"

using namespace vaultora;
namespace fs = std::filesystem;

TEST(ToolImageVersions, ComparedPartByPartAsNumbers) {
    struct Case {
        const char* running;
        const char* onDrive;
        bool newer;
    } cases[] = {
        {"1.0.0.0", "1.0.0.0", false},
        {"1.2.0.0", "1.1.9.9", true},
        {"1.0.0.10", "1.0.0.9", true},
        {"1.0.0.9", "1.0.0.10", false},
        {"2.0.0.0", "10.0.0.0", false},
        {"65535.0.0.0", "9.9.9.9", true},
        {"1.0.0.1", "", false},
        {"", "1.0.0.0", false},
        {"1.0.0", "0.0.0.1", false},
        {"1.0.0.0.1", "0.0.0.1", false},
        {"1.0.0.x", "0.0.0.1", false},
        {"1..0.0", "0.0.0.1", false},
        {"99999999999.0.0.0", "1.0.0.0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsNewerVersion(c.running, c.onDrive), c.newer)
            << c.running << " against " << c.onDrive;
    }
    // 4294967295 is the largest uint32_t, so it still parses as a part. One more, 4294967296,
    // overflows, and the whole text gives nullopt.
    EXPECT_EQ(ParseVersionText("4294967295.0.12.3"),
              (std::array<uint32_t, 4>{4294967295u, 0, 12, 3}));
    EXPECT_EQ(ParseVersionText("4294967296.0.0.0"), std::nullopt);
}

// The links point out of the work folder to a sibling folder and to a file in it. Emptying must
// delete the links themselves, keep the work folder and leave outside/keep in place.
TEST(ToolImageVersions, RemoveTempTreeEmptiesTheFolderAndNothingOutside) {
    TestFolder folder;
    const fs::path work = folder.path() / "work";
    const fs::path outside = folder.path() / "outside";
    fs::create_directories(work / "a" / "b");
    fs::create_directories(outside);
    std::ofstream(work / "a" / "b" / "file") << "x";
    std::ofstream(work / "top") << "y";
    std::ofstream(outside / "keep") << "z";
    fs::create_directory_symlink(outside, work / "link-to-folder");
    // A link below a real subfolder shows that the recursion also stops at links deeper down, not
    // only at the top level.
    fs::create_directory_symlink(outside, work / "a" / "inner-link");
    fs::create_symlink(outside / "keep", work / "link-to-file");

    RemoveTempTree(work);
    EXPECT_TRUE(fs::is_directory(work));
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_TRUE(fs::exists(outside / "keep")) << "links are removed, not followed";

    RemoveTempTree(folder.path() / "missing");  // nothing to do, no failure
}
