#include <gtest/gtest.h>

#include <clocale>

#include "utility/text.h"

using namespace utility;

namespace {

std::string utf8(char32_t cp) {
    std::wstring w(1, static_cast<wchar_t>(cp));
    return wideToAnsi(w);
}

}  // namespace

// Windows' code page 936 against glibc's: glibc rejects the private-use
// assignments and the single byte 0xFF; ours must read them as Windows does.
TEST(Gbk, BytesWhereWindowsAndGlibcDiffer) {
    struct Case {
        std::string gbk;
        char32_t cp;
    };
    const Case cases[] = {
        {"\xFF", 0xF8F5},      // single byte 0xFF
        {"\xA2\xE3", 0xE76C},  // GB18030 would say U+20AC here
        {"\xA2\xAB", 0xE766},
        {"\xA6\xD9", 0xE78D},  // vertical forms in GB18030
        {"\xA8\xBC", 0xE7C7},
        {"\xA8\xBF", 0xE7C8},
        {"\xAA\xA1", 0xE000},  // first user-defined
                               // code
        {"\xAF\xFE", 0xE233},
        {"\xF8\xA1", 0xE234},
        {"\xFE\xFE", 0xE4C5},
        {"\xA1\x40", 0xE4C6},
        {"\xA7\xA0", 0xE765},
        {"\xA1\x7E", 0xE504},  // the trail byte 0x7F does not count
        {"\xA1\x80", 0xE505},
        {"\xD7\xFA", 0xE810},
        {"\xFE\x50", 0xE815},
        {"\xFE\xA0", 0xE864},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gbkToUtf8(c.gbk), utf8(c.cp)) << std::hex << c.cp;
        EXPECT_EQ(utf8ToGbk(utf8(c.cp)), c.gbk) << std::hex << c.cp;
    }
}

TEST(Gbk, CommonTextBothWays) {
    struct Case {
        std::string gbk;
        std::string utf8;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {"\xD6\xD0\xCE\xC4", "中文"},
        {"\x80", "€"},      // Windows' single-byte euro sign
        {"\xA1\xA4", "·"},  // U+00B7 in Windows' table
        {"\xA1\xAA", "—"},  // U+2014
        {"\xA8\x44", "―"},  // U+2015
        {"\xA1\xBE\xD0\xC5\xCF\xA2\xA1\xBF", "【信息】"},
        {"x\xAA\xA1y\xD6\xD0", "x\xEE\x80\x80y中"},  // private use between ordinary text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gbkToUtf8(c.gbk), c.utf8);
        EXPECT_EQ(utf8ToGbk(c.utf8), c.gbk);
    }
}

TEST(Gbk, InvalidAndUnmappableText) {
    EXPECT_EQ(gbkToUtf8(""), "");
    EXPECT_EQ(utf8ToGbk(""), "");
    // A lead byte without a trail byte, or with an invalid one, reads as '?'.
    EXPECT_EQ(gbkToUtf8("a\xD6"), "a?");
    EXPECT_EQ(gbkToUtf8("\xD6 b"), "? b");
    // Characters code page 936 lacks become '?'.
    EXPECT_EQ(utf8ToGbk("a😀b"), "a?b");
    EXPECT_EQ(utf8ToGbk("\xE0\xA4\x85"), "?");  // Devanagari letter A
    // Conversion stops at an embedded zero.
    EXPECT_EQ(gbkToUtf8(std::string("a\0b", 3)), "a");
}

TEST(SystemCodePage, IsUtf8WithReplacement) {
    EXPECT_EQ(ansiToWide("中a"), L"中a");
    EXPECT_EQ(wideToAnsi(L"中a"), "中a");
    EXPECT_EQ(ansiToWide(""), L"");
    EXPECT_EQ(ansiToWide("😀"), std::wstring(1, static_cast<wchar_t>(0x1F600)));
    // Invalid bytes become U+FFFD, one per broken sequence.
    EXPECT_EQ(ansiToWide("a\xFF"
                         "b"),
              L"a\xFFFD"
              L"b");
    EXPECT_EQ(ansiToWide("\xE4\xB8"), L"\xFFFD");
    EXPECT_EQ(ansiToWide("\xE4\xB8"
                         "a"),
              L"\xFFFD"
              L"a");
    EXPECT_EQ(ansiToWide("\xED\xA0\x80"), L"\xFFFD\xFFFD\xFFFD");  // an encoded surrogate
    EXPECT_EQ(wideToAnsi(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

TEST(MultiByteToWide, CountsIncludeTerminator) {
    EXPECT_EQ(multiByteToWide("中文", nullptr, kCodePageUtf8), 3);
    wchar_t out[8];
    EXPECT_EQ(multiByteToWide("\xD6\xD0x", out, kCodePageGbk), 3);
    EXPECT_EQ(std::wstring(out), L"中x");
    EXPECT_EQ(multiByteToWide("", out, kCodePageAnsi), 1);
    EXPECT_EQ(out[0], L'\0');
    EXPECT_EQ(multiByteToWide(nullptr, out, kCodePageAnsi), 0);
    EXPECT_EQ(multiByteToWide("a", out, 12345), 0);  // no such code page

    char bytes[8];
    EXPECT_EQ(wideToMultiByte(L"中x", nullptr, kCodePageGbk), 4);
    EXPECT_EQ(wideToMultiByte(L"中x", bytes, kCodePageGbk), 4);
    EXPECT_STREQ(bytes, "\xD6\xD0x");
    EXPECT_EQ(wideToMultiByte(L"é", bytes, 1252), 2);  // any code page iconv knows
    EXPECT_STREQ(bytes, "\xE9");
}

TEST(Utf16, EncoderWritesSurrogatesOneByOne) {
    EXPECT_EQ(utf16ToUtf8(u"aé中"), "aé中");
    // U+1F600 as a surrogate pair gives two three-byte sequences.
    EXPECT_EQ(utf16ToUtf8(u"\U0001F600"), "\xED\xA0\xBD\xED\xB8\x80");
    EXPECT_EQ(utf16ToUtf8(std::u16string(u"ab\0c", 4)), "ab");
}

TEST(Utf16, DecoderTable) {
    struct Case {
        std::string utf8;
        std::u16string expected;
    };
    const Case cases[] = {
        {"aé中", u"aé中"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // surrogate pair
        {"a\x80"
         "b",
         u"ab"},  // stray continuation skipped
        {"a\xF8"
         "b",
         u"ab"},                // 0xF8-0xFF skipped
        {"ab\xE4\xB8", u"ab"},  // truncated: units before it
        {"a\xE4"
         "b",
         u"a"},                       // broken: stops there
        {"\xC0\xAF", u"/"},           // over-long form accepted
        {"\xF4\x90\x80\x80z", u"z"},  // beyond U+10FFFF: nothing
    };
    for (const auto& c : cases) EXPECT_EQ(utf8ToUtf16(c.utf8), c.expected) << c.utf8;
}

TEST(Utf8DecodeStep, AcceptsExactlyWellFormedText) {
    auto decode = [](const std::string& s, std::u32string* out) {
        uint32_t state = kUtf8Accept, cp = 0;
        for (unsigned char b : s) {
            if (utf8DecodeStep(state, cp, b) == kUtf8Accept) out->push_back(cp);
            if (state == kUtf8Reject) return false;
        }
        return state == kUtf8Accept;
    };
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"a", true},
        {"\xC2\x80", true},
        {"\xDF\xBF", true},
        {"\xE0\xA0\x80", true},
        {"\xED\x9F\xBF", true},  // U+D7FF
        {"\xEE\x80\x80", true},
        {"\xF0\x90\x80\x80", true},
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xC0\x80", false},         // over-long
        {"\xC1\xBF", false},
        {"\xE0\x9F\xBF", false},      // over-long three bytes
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF0\x8F\xBF\xBF", false},  // over-long four bytes
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},
        {"\xE4\xB8", false},  // incomplete
    };
    for (const auto& c : cases) {
        std::u32string out;
        EXPECT_EQ(decode(c.text, &out), c.valid) << testing::PrintToString(c.text);
    }
    std::u32string out;
    ASSERT_TRUE(decode("a中\xF0\x9F\x98\x80", &out));
    EXPECT_EQ(out, U"a中\U0001F600");

    // A state outside the automaton is treated as rejecting.
    uint32_t state = 99, cp = 0;
    EXPECT_EQ(utf8DecodeStep(state, cp, 'a'), kUtf8Reject);
}

TEST(CRuntime, ConvertsInTheCurrentLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old ? old : "C";
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);

    wchar_t w[8];
    EXPECT_EQ(mbsToWcs("中文a", 100, nullptr, 0), 3u);  // whole length, no dst
    EXPECT_EQ(mbsToWcs("中文a", 100, w, 8), 3u);
    EXPECT_EQ(std::wstring(w), L"中文a");
    EXPECT_EQ(mbsToWcs("中文a", 100, w, 3), 2u);  // dstCount - 1 units
    EXPECT_EQ(std::wstring(w), L"中文");
    EXPECT_EQ(mbsToWcs("中文a", 1, w, 8), 1u);  // max units
    EXPECT_EQ(std::wstring(w), L"中");
    EXPECT_EQ(mbsToWcs("abc", 100, w, 1), 0u);
    EXPECT_EQ(w[0], L'\0');
    EXPECT_EQ(mbsToWcs("abc", 100, w, 0), 0u);
    EXPECT_EQ(mbsToWcs(nullptr, 100, w, 8), 0u);
    EXPECT_EQ(mbsToWcs("a\xFF", 100, w, 8), 0u);  // invalid in the locale

    char m[8];
    EXPECT_EQ(wcsToMbs(L"中a", 100, nullptr, 0), 4u);
    EXPECT_EQ(wcsToMbs(L"中a", 100, m, 8), 4u);
    EXPECT_STREQ(m, "中a");
    EXPECT_EQ(wcsToMbs(L"中a", 100, m, 3), 0u);  // 中 does not fit in two bytes
    EXPECT_STREQ(m, "");
    EXPECT_EQ(wcsToMbs(L"ab", 1, m, 8), 1u);
    EXPECT_STREQ(m, "a");

    std::setlocale(LC_ALL, saved.c_str());
}
