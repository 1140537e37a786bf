/*
 * Checks the parsers for skin text: size, margin and rectangle strings, quoted attribute lists,
 * image specs and string tables, with bad input giving an empty or false result.
 */
#include <gtest/gtest.h>

#include "uikit/attributes.h"
#include "uikit/image.h"
#include "uikit/string_table.h"

using namespace ui;

TEST(Parsing, SizesMarginsAndRectangles) {
    EXPECT_EQ(ParseSize("auto"), SizeSpec::Auto());
    EXPECT_EQ(ParseSize("stretch"), SizeSpec::Stretch());
    EXPECT_EQ(ParseSize("380px"), SizeSpec::Fixed(380));
    EXPECT_FALSE(ParseSize("-3"));
    EXPECT_FALSE(ParseSize("wide"));
    EXPECT_EQ(ParseMargins("12"), QMargins(12, 12, 12, 12));
    EXPECT_EQ(ParseMargins("10,7,10,0"), QMargins(10, 7, 10, 0));
    EXPECT_FALSE(ParseMargins("1,2,3"));
    // Right and bottom are edges, so the width is 48 - 24 = 24.
    EXPECT_EQ(ParseRectLtrb("24,0,48,24"), QRect(24, 0, 24, 24));
}

TEST(Parsing, AttributeListsAndImageSpecs) {
    // The unterminated attribute is dropped, and single quotes may enclose double quotes.
    auto list = ParseAttributeList(R"(width="100" text='a "b"' broken="x)");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], std::make_pair(QString("width"), QString("100")));
    EXPECT_EQ(list[1].second, QString("a \"b\""));

    ImageSpec s =
        ParseImageSpec("file='public/swiper/refresh.png' source='48,0,72,24' dest='33,11,57,35'");
    EXPECT_EQ(s.file, "public/swiper/refresh.png");
    EXPECT_EQ(s.source, QRect(48, 0, 24, 24));
    EXPECT_EQ(s.dest, QRect(33, 11, 24, 24));
    EXPECT_EQ(ParseImageSpec("../public/open.png").file, "../public/open.png");
}

TEST(Parsing, StringTableKeysCommentsAndLineBreaks) {
    StringTable t;
    // The BOM, CRLF line ends, ';' comments, blank lines and lines without '=' are skipped, and a
    // backslash-n escape becomes a newline.
    t.Load(
        "\xEF\xBB\xBF; comment\r\nSTRID_A=one\\ntwo\r\n  \r\nSTRID_B = with = "
        "sign\nnokey\n=novalue\n;STRID_C=x\n");
    EXPECT_EQ(t.Get("STRID_A"), "one\ntwo");
    // The line is split at the first '='; the key is trimmed but the value keeps its leading
    // space.
    EXPECT_EQ(t.Get("STRID_B"), " with = sign");
    EXPECT_FALSE(t.Contains("STRID_C"));
    EXPECT_FALSE(t.Contains("nokey"));
    EXPECT_FALSE(t.IsEmpty());
    // Loading again replaces the earlier contents.
    t.Load("; only comments\n");
    EXPECT_TRUE(t.IsEmpty());
}
