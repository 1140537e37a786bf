/*
 * Tests the registry store against a temporary config folder. Values written under a
 * backslash-separated key read back by name regardless of letter case. Each value stays bound to
 * the type it was written with, and values can be deleted one at a time. The store file and its
 * folder are created private to the owner. Key paths that could step out of the folder, and value
 * names holding '=', are refused before anything is written.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testsupport/test_folder.h"

using namespace platform;

TEST(Registry, StringsAndDwordsRoundTrip) {
    TestFolder config;
    ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    const char* key = "Software\\Maker\\Tool";

    EXPECT_FALSE(registry::readString(key, "Language").has_value());
    // Leading and trailing spaces, a newline, a backslash, quotes, '=' and brackets must all
    // survive the file format unchanged.
    const std::string tricky = "  two\nlines \\ \"quoted\" = [x]  ";
    ASSERT_TRUE(registry::writeString(key, "Language", tricky));
    ASSERT_TRUE(registry::writeDword(key, "Agree", 4294967295u));
    EXPECT_EQ(registry::readString(key, "language"), tricky);
    EXPECT_EQ(registry::readDword(key, "AGREE"), 4294967295u);

    // A value is read only as the type it was written with.
    EXPECT_FALSE(registry::readDword(key, "Language").has_value());
    EXPECT_FALSE(registry::readString(key, "Agree").has_value());

    ASSERT_TRUE(registry::deleteValue(key, "Language"));
    EXPECT_FALSE(registry::readString(key, "Language").has_value());
    EXPECT_EQ(registry::readDword(key, "Agree"), 4294967295u);

    struct stat st {};
    ASSERT_EQ(stat(registry::fileOf(key).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(registry::fileOf(key).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Registry, RefusesKeyPathsOutsideItsFolder) {
    TestFolder config;
    ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    // Each of these is rejected: empty, '..', an empty component, a forward slash, or a separator
    // at either end.
    for (const char* bad : {"", "Software\\..\\x", "a\\\\b", "a/b", "\\lead", "trail\\", ".."}) {
        EXPECT_TRUE(registry::fileOf(bad).empty()) << bad;
        EXPECT_FALSE(registry::writeString(bad, "v", "x")) << bad;
    }
    EXPECT_FALSE(registry::writeString("Software\\A", "bad=name", "x"));
}
