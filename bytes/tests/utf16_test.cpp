/*
 * Tests conversions between UTF-8, UTF-16 and UTF-32. Each test builds a table of inputs, each
 * paired with the output expected under every rule set or malformed-input policy, and a loop
 * checks each row. Further tests cover appending one code point, the shown form of arbitrary
 * bytes, and little-endian packing of UTF-16 units.
 */
#include "bytes/utf16.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf16, ToUtf8UnderEachRuleSet) {
    // The length of eight is given because the embedded NUL would otherwise end the literal; the
    // units are a, the accented letter, a two-unit surrogate pair, NUL, z, a lone high surrogate
    // and !.
    const std::u16string text(u"a\u00e9\U0001F600\0z\xD800!", 8);
    // The expected outputs show the rules at work: by default the NUL is kept and the lone
    // surrogate becomes U+FFFD (13 bytes); with the first flag set, output ends at the NUL; the
    // third field is the replacement; with the second flag clear, the pair comes out as two
    // three-byte sequences instead of one four-byte one.
    struct Case {
        bytes::Utf16ToUtf8Rules rules;
        std::string expected;
    } cases[] = {
        {{}, std::string("a\xc3\xa9\xf0\x9f\x98\x80\0z\xef\xbf\xbd!", 13)},
        {{true, true, U'\xFFFD'}, "a\xc3\xa9\xf0\x9f\x98\x80"},
        {{false, true, U'?'}, std::string("a\xc3\xa9\xf0\x9f\x98\x80\0z?!", 11)},
        {{true, false, 0}, "a\xc3\xa9\xed\xa0\xbd\xed\xb8\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, bytes::utf8FromUtf16(text, c.rules));
}

// Strict decoding, the default, puts U+FFFD for each bad byte and keeps an embedded NUL; lenient
// decoding ({true}) drops bad bytes, stops where a sequence breaks ("a\xe4b" gives only "a"),
// accepts the over-long pair strict decoding rejects, and ends at the NUL.
TEST(Utf16, FromUtf8StrictAndLenient) {
    struct Case {
        std::string utf8;
        std::u16string strict, lenient;
    } cases[] = {
        {"a\xc3\xa9\xf0\x9f\x98\x80", u"a\u00e9\U0001F600", u"a\u00e9\U0001F600"},
        {"a\xff"
         "b",
         u"a\ufffdb", u"ab"},
        {"a\xe4"
         "b",
         u"a\ufffdb", u"a"},
        {"\xc0\xaf", u"\ufffd\ufffd", u"/"},
        {std::string("x\0y", 3), std::u16string(u"x\0y", 3), u"x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.strict, bytes::utf16FromUtf8(c.utf8)) << c.utf8;
        EXPECT_EQ(c.lenient, bytes::utf16FromUtf8(c.utf8, {true})) << c.utf8;
    }
}

// A malformed sequence gives U+FFFD each byte, or one for its longest valid
// start; well-formed text reads the same either way.
TEST(Utf8, MalformedSequencesByEachRule) {
    struct Case {
        std::string utf8;
        std::u32string eachByte, maximalPart;
    } cases[] = {
        {"a\xc3\xa9\xf0\x9f\x98\x80", U"a\u00e9\U0001F600", U"a\u00e9\U0001F600"},
        {"\xe2\x82", U"\ufffd\ufffd", U"\ufffd"},  // cut by the end
        {"\xe2\x82z", U"\ufffd\ufffdz", U"\ufffdz"},
        {"\xf0\x9f\x98", U"\ufffd\ufffd\ufffd", U"\ufffd"},
        {"\xe0\x80\x80", U"\ufffd\ufffd\ufffd", U"\ufffd\ufffd\ufffd"},  // over-long
        {"\xed\xa0\x80", U"\ufffd\ufffd\ufffd", U"\ufffd\ufffd\ufffd"},  // a surrogate
        {"\xf4\x90\x80\x80", U"\ufffd\ufffd\ufffd\ufffd", U"\ufffd\ufffd\ufffd\ufffd"},
        {"\xc3\xc3\xa9", U"\ufffd\u00e9", U"\ufffd\u00e9"},  // the breaking byte starts anew
        {"\x80\xff", U"\ufffd\ufffd", U"\ufffd\ufffd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.eachByte, bytes::utf32FromUtf8(c.utf8)) << c.utf8;
        EXPECT_EQ(c.maximalPart, bytes::utf32FromUtf8(c.utf8, bytes::Utf8Malformed::MaximalPart))
            << c.utf8;
    }
}

// Without a replacement the value is written as is, even a surrogate or a value past 0x10FFFF;
// with one, only those two are replaced and valid values pass unchanged.
TEST(Utf8, AppendingWhatNoUtf8CarriesGivesTheCallersChoice) {
    struct Case {
        char32_t cp;
        std::string unchecked, withQuestionMark;
    } cases[] = {
        {U'A', "A", "A"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {0xD800, "\xed\xa0\x80", "?"},
        {0x110000, "\xf4\x90\x80\x80", "?"},
    };
    for (const auto& c : cases) {
        std::string unchecked, checked, replaced;
        bytes::appendUtf8(unchecked, c.cp);
        bytes::appendUtf8(checked, c.cp, U'?');
        bytes::appendUtf8(replaced, c.cp, U'\xFFFD');
        EXPECT_EQ(c.unchecked, unchecked);
        EXPECT_EQ(c.withQuestionMark, checked);
        // The U+FFFD replacement is itself encoded, as three bytes, wherever '?' was expected.
        EXPECT_EQ(c.withQuestionMark == "?" ? "\xef\xbf\xbd" : c.unchecked, replaced);
    }
}

// A stray byte does not swallow the bytes after it (a decoder that trusts a
// lead byte reads "caf\xe9.txt" as "caf\u9bb4xt").
TEST(Utf8, ShownTextIsValidAndKeepsEveryOtherByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xe9.txt", "caf\xef\xbf\xbd.txt"},
        {"top\xff.bin", "top\xef\xbf\xbd.bin"},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        {"cut \xe6\x97", "cut \xef\xbf\xbd\xef\xbf\xbd"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(bytes::utf8Shown(text), shown) << text;
}

TEST(Utf16, LittleEndianBytes) {
    const uint8_t raw[] = {'N', 0, 0x3D, 0xD8, 0x00, 0xDE, 0x7F};
    // Each two bytes make one unit, low byte first; the seventh, odd byte is dropped, so
    // converting back gives only the first six.
    const std::u16string units = bytes::utf16FromLeBytes(raw, sizeof raw);
    EXPECT_EQ(u"N\U0001F600", units);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 6), bytes::leBytesOf(units));
}

}  // namespace
