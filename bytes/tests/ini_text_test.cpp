/*
 * Checks the INI helpers: trimming, comparing names without case, and telling each kind of line
 * apart.
 */
#include "bytes/ini_text.h"

#include <gtest/gtest.h>

namespace {

namespace ini = bytes::ini;

TEST(IniText, TrimAndNames) {
    EXPECT_EQ("a b", ini::trim(" \t a b \r\n"));
    EXPECT_EQ("", ini::trim("  "));
    EXPECT_TRUE(ini::sameName("Keys", "kEYS"));
    EXPECT_FALSE(ini::sameName("Keys", "Key"));
}

TEST(IniText, LinesOfEachKind) {
    // Text after the closing bracket is ignored, and the name is trimmed inside the brackets.
    EXPECT_EQ("keys", ini::sectionOf("  [ keys ] ; comment").value());
    EXPECT_FALSE(ini::sectionOf("[keys"));
    EXPECT_FALSE(ini::sectionOf("["));
    auto kv = ini::keyLineOf("  Name = \"a value\"  ");
    ASSERT_TRUE(kv);
    EXPECT_EQ("Name", kv->key);
    EXPECT_EQ("\"a value\"", kv->value);
    EXPECT_EQ("a value", ini::unquote(kv->value));
    // Mismatched quotes stay in place.
    EXPECT_EQ("'mixed\"", ini::unquote("'mixed\""));
    // Blank lines, both comment forms, a header containing '=' and a line without '=' all give no
    // key line.
    for (const char* none : {"", "  ", "; x=1", "# x=1", "[x=1]", "no equals"})
        EXPECT_FALSE(ini::keyLineOf(none)) << none;
}

}  // namespace
