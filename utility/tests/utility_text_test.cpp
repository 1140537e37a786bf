/*
 * Table-driven and single-case checks of the text helpers' exact results: splitting, replacing,
 * affix tests, ASCII-only case mapping, trimming, numeric checks and parsing, bounded formatting,
 * the process-id text and local time. Each table pairs an input with its expected result, and the
 * streamed message names the input that failed. The local-time test sets TZ through ScopedEnv and
 * calls tzset before converting, so its fields do not depend on the machine's zone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "testsupport/test_folder.h"
#include "utility/text.h"

using namespace utility;
using Pieces = std::vector<std::string>;

// Empty pieces before, between or after delimiters are dropped, yet an empty text still gives one
// empty piece; "a::b:c" split on "::" shows a multi-character delimiter is matched whole, leaving
// "b:c" as one piece.
TEST(SplitString, DropsEmptyPieces) {
    struct Case {
        std::string text;
        const char* delimiter;
        Pieces expected;
    };
    const Case cases[] = {
        {"a,,b", ",", {"a", "b"}},
        {",a", ",", {"a"}},
        {"a,", ",", {"a"}},
        {"abc", ",", {"abc"}},
        {"", ",", {""}},   // the one empty piece
        {",,,", ",", {}},  // only delimiters
        {"1.2.3", ".", {"1", "2", "3"}},
        {"a::b:c", "::", {"a", "b:c"}},
        {"a::::b", "::", {"a", "b"}},
        {"abc", "", {"abc"}},  // no delimiter to look for
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitString(c.text, c.delimiter), c.expected) << c.text << " / " << c.delimiter;
    }
}

TEST(ReplaceAll, NeverSearchesInsertedText) {
    struct Case {
        std::string text, from, to, expected;
    };
    // "aaa" with a→aa gives "aaaaaa": the search resumes after each inserted "aa", so it ends
    // instead of growing forever. An empty from leaves the text as it is.
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"}, {"abcabc", "bc", "", "aa"}, {"x.y.z", ".", "/", "x/y/z"},
        {"abc", "", "X", "abc"},      {"", "a", "b", ""},         {"V1.0", "V", "", "1.0"},
    };
    // Each case is copied because replaceAll edits its argument in place and the table is const.
    for (auto c : cases) {
        replaceAll(c.text, c.from, c.to);
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(PrefixSuffix, EmptyAffixAlwaysMatches) {
    EXPECT_TRUE(hasPrefix("abc", ""));
    EXPECT_TRUE(hasSuffix("abc", ""));
    EXPECT_TRUE(hasPrefix("abc", "ab"));
    EXPECT_FALSE(hasPrefix("ab", "abc"));
    EXPECT_TRUE(hasSuffix("abc", "bc"));
    EXPECT_FALSE(hasSuffix("bc", "abc"));
    EXPECT_FALSE(hasSuffix("abc", "ab"));
}

TEST(CaseMapping, OnlyAsciiLettersChange) {
    // "中文" in code page 936 (D6 D0 CE C4): every byte is 0x80 or above.
    const std::string gbk = "ab\xD6\xD0\xCE\xC4Zz";
    EXPECT_EQ(toUpperCopy(gbk), "AB\xD6\xD0\xCE\xC4ZZ");
    EXPECT_EQ(toLowerCopy(gbk), "ab\xD6\xD0\xCE\xC4zz");
    std::string s = "MiXeD 123";
    // toLowerInPlace hands back a reference to its own argument, checked by address.
    EXPECT_EQ(&toLowerInPlace(s), &s);
    EXPECT_EQ(s, "mixed 123");
    EXPECT_EQ(toUpperInPlace(s), "MIXED 123");
}

TEST(Trim, RemovesSetFromBothEnds) {
    // trim takes its argument by reference and moves the trimmed content out, as the check on text
    // below shows.
    std::string blanks = "    ";
    EXPECT_EQ(trim(blanks, " \t"), "");
    std::string text = "\t  a b \t";
    EXPECT_EQ(trim(text, " \t"), "a b");
    EXPECT_TRUE(text.empty());  // the argument gives its content away

    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    std::string s = std::string("\xFF\x00", 2) + "x" + std::string("\x00\xFF", 2);
    // all.substr(0xFF) is the single byte 0xFF; with NUL added, both are stripped from each end of
    // s, leaving "x". The two-argument std::string keeps the embedded NULs.
    EXPECT_EQ(trimInPlace(s, all.substr(0xFF) + std::string(1, '\0')), "x");
}

TEST(TrimTrailingChar, KeepsHighBytes) {
    EXPECT_EQ(trimTrailingChar("a///", '/'), "a");
    EXPECT_EQ(trimTrailingChar("///", '/'), "");
    // A trailing byte of 0x80 or above is expected to stay.
    EXPECT_EQ(trimTrailingChar("a\xFF\xFF", '\xFF'), "a\xFF\xFF");
    EXPECT_EQ(trimTrailingChar("a/b", '/'), "a/b");
}

TEST(IsNumeric, AsStreamExtractionReadsIt) {
    struct Case {
        const char* text;
        bool numeric;
    };
    // Whitespace around the number, a sign, an exponent and a bare leading or trailing dot are
    // accepted; anything else after the number, a doubled sign or a hex prefix is not.
    const Case cases[] = {
        {"1", true},   {"-1.5", true}, {"+2", true},    {" 3 ", true},  {"1e3", true},
        {".5", true},  {"5.", true},   {"\t7\n", true}, {"", false},    {" ", false},
        {"1a", false}, {"a1", false},  {"1 2", false},  {"--1", false}, {"0x10", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isNumeric(c.text), c.numeric) << '"' << c.text << '"';
}

TEST(DecimalInt, DigitsWithAMinusWithinInt) {
    const struct {
        const char* text;
        // Only an optional minus then digits, within int: 2147483648 is one past INT_MAX and gives
        // nullopt, while -2147483648 is INT_MIN and fits.
        std::optional<int> value;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"-1", -1},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT_MIN},
        {"2147483648", std::nullopt},
        {"99999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+2", std::nullopt},
        {" 2", std::nullopt},
        {"2 ", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"--1", std::nullopt},
        {"2a", std::nullopt},
        {"true", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decimalInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(FormatString, CutsAt2047Bytes) {
    EXPECT_EQ(formatString("%s-%d", "a", 5), "a-5");
    const std::string big(5000, 'x');
    // 5000 input bytes come back cut to 2047.
    EXPECT_EQ(formatString("%s", big.c_str()).size(), 2047u);
}

TEST(Numbers, ParseAndFormat) {
    struct Case {
        const char* text;
        int64_t value;
        const char* formatted;
    };
    // numberToText parses its text and prints the value as upper-case hex with "0x"; -1 prints as
    // all 64 bits set, and "12ab" reads its leading 12, shown as 0xC.
    const Case cases[] = {
        {"255", 255, "0xFF"},
        {"0x1f", 31, "0x1F"},
        {"0", 0, "0x0"},
        {"-1", -1, "0xFFFFFFFFFFFFFFFF"},
        {"0xFFFFFFFFFFFFFFFF", -1, "0xFFFFFFFFFFFFFFFF"},
        {"0X10", 0, "0x0"},  // only a lower-case prefix selects hex
        {"abc", 0, "0x0"},   // not a number
        {"12ab", 12, "0xC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseNumber(c.text), c.value) << c.text;
        EXPECT_EQ(numberToText(c.text), c.formatted) << c.text;
    }
    EXPECT_EQ(parseNumber(nullptr), 0);
}

TEST(Numbers, ParseHexByteReadsAtMostTwoDigits) {
    EXPECT_EQ(parseHexByte("ff"), 0xFF);
    // Only the first two digits count: "0A1B" gives 0x0A.
    EXPECT_EQ(parseHexByte("0A1B"), 0x0A);
    EXPECT_EQ(parseHexByte("7"), 0x07);
    EXPECT_EQ(parseHexByte("G1"), 0);
    EXPECT_EQ(parseHexByte(""), 0);
}

TEST(ProcessIdText, AtLeastSixDigits) {
    const std::string text = getProcessIdText();
    EXPECT_GE(text.size(), 6u);
    // The text reads back as this process's id, whatever padding it carries.
    EXPECT_EQ(std::stoul(text), static_cast<unsigned long>(getpid()));
}

TEST(LocalTime, OfEpochSecondsInUtc) {
    ScopedEnv tz("TZ", "UTC");
    tzset();
    const std::tm t = localTimeOf(1704445503);  // 2024-01-05 09:05:03 UTC
    // tm_year counts from 1900 (124 is 2024) and tm_mon from zero.
    EXPECT_EQ(t.tm_year, 124);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 5);
    EXPECT_EQ(t.tm_hour, 9);
    EXPECT_EQ(t.tm_min, 5);
    EXPECT_EQ(t.tm_sec, 3);
}
