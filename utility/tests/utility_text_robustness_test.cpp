// Text decoders fed with mutated and random input: base64, hex, code pages,
// UTF-8/UTF-16 and the bounded C-runtime conversions. Inputs sit in buffers
// of exactly their size, so a read or write past them is caught under the
// address sanitizer; results are checked against their stated bounds.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <random>

#include "utility/text.h"

using namespace utility;

namespace {

std::string randomBytes(std::mt19937& rng, size_t maxLength, bool noZero) {
    std::string s(rng() % (maxLength + 1), '\0');
    for (char& c : s) {
        c = static_cast<char>(rng());
        if (noZero && c == 0) c = 'z';
    }
    return s;
}

// Bytes of a text made mostly of the given characters, with some of any value.
std::string randomFrom(std::mt19937& rng, const std::string& alphabet, size_t maxLength) {
    std::string s(rng() % (maxLength + 1), '\0');
    for (char& c : s) {
        c = rng() % 10 == 0 ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
    }
    return s;
}

// A copy on the heap with no terminator and nothing after it.
std::unique_ptr<char[]> exactCopy(const std::string& s) {
    std::unique_ptr<char[]> p(new char[s.size() ? s.size() : 1]);
    if (!s.empty()) std::memcpy(p.get(), s.data(), s.size());
    return p;
}

// Whether text is well-formed UTF-8 (no surrogates, nothing above U+10FFFF).
bool isUtf8(const std::string& text) {
    uint32_t state = kUtf8Accept;
    uint32_t cp = 0;
    for (unsigned char c : text) {
        if (utf8DecodeStep(state, cp, c) == kUtf8Reject) return false;
    }
    return state == kUtf8Accept;
}

}  // namespace

TEST(TextRobustness, Base64DecodesAnyTextWithinItsBound) {
    std::mt19937 rng(64);
    const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n";
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        if (i % 2) {
            // A valid encoding, then damaged: characters changed, cut, lines broken.
            const std::string data = randomBytes(rng, 64, false);
            text = base64Encode(reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
            EXPECT_EQ(base64Decode(text.c_str(), static_cast<int>(text.size())), data);
            for (int r = 0; r < 3 && !text.empty(); ++r) {
                const size_t at = rng() % text.size();
                switch (rng() % 3) {
                    case 0:
                        text[at] = alphabet[rng() % alphabet.size()];
                        break;
                    case 1:
                        text.resize(at);
                        break;
                    default:
                        text.insert(at, rng() % 2 ? "\r\n" : "=");
                        break;
                }
            }
        } else {
            text = randomFrom(rng, alphabet, 80);
        }
        auto exact = exactCopy(text);
        const int length = static_cast<int>(text.size());
        const std::string out = base64Decode(exact.get(), length);
        const std::vector<uint8_t> bytes = base64DecodeBytes(exact.get(), length);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), out);
        // Three bytes for each group of four characters, two for a last group of three.
        EXPECT_LE(out.size(), text.size() / 4 * 3 + 2) << text;
        // A length shorter than the buffer is honoured.
        if (length > 0) {
            EXPECT_LE(base64Decode(exact.get(), length / 2).size(), text.size() / 8 * 3 + 2);
        }
        if (HasFailure()) return;
    }
    EXPECT_TRUE(base64Decode(nullptr, 10).empty());
    EXPECT_TRUE(base64Decode("QUJD", -1).empty());
}

TEST(TextRobustness, HexAndNumbersFromAnyText) {
    std::mt19937 rng(16);
    for (int i = 0; i < 3000; ++i) {
        const std::string text = randomFrom(rng, "0123456789abcdefABCDEFxX -+", 40);
        const auto bytes = hexTextToBytes(text);
        const size_t start =
            text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
        EXPECT_EQ(bytes.size(), (text.size() - start + 1) / 2) << text;
        if (!bytes.empty()) {
            EXPECT_EQ(hexTextToBytes(bytesToHex(bytes)), bytes);
        }
        parseHexByte(text.c_str());
        parseNumber(text.c_str());
        EXPECT_EQ(numberToText(text).rfind("0x", 0), 0u);
        isNumeric(text);
        if (HasFailure()) return;
    }
    EXPECT_EQ(parseNumber("99999999999999999999999"), INT64_MAX);
    EXPECT_EQ(parseNumber("-99999999999999999999999"), INT64_MIN);
    EXPECT_EQ(parseHexByte(""), 0);
    EXPECT_EQ(parseHexByte("   "), 0);
}

// The two-call pattern (ask the size, then convert into exactly that much)
// must agree for any input in every code page.
TEST(TextRobustness, CodePageCountsMatchWhatIsWritten) {
    std::mt19937 rng(936);
    const int pages[] = {kCodePageAnsi, kCodePageUtf8, kCodePageGbk, 1252, 437, 932, 950, 1, -5,
                         99999};
    for (int i = 0; i < 1500; ++i) {
        const std::string text = randomBytes(rng, 24, true);
        const int page = pages[rng() % (sizeof pages / sizeof *pages)];
        SCOPED_TRACE("page " + std::to_string(page) + " case " + std::to_string(i));

        const int n = multiByteToWide(text.c_str(), nullptr, page);
        if (n > 0) {
            std::vector<wchar_t> wide(static_cast<size_t>(n));
            EXPECT_EQ(multiByteToWide(text.c_str(), wide.data(), page), n);
            EXPECT_EQ(wide.back(), L'\0');
            const int m = wideToMultiByte(wide.data(), nullptr, page);
            ASSERT_GT(m, 0);
            std::vector<char> back(static_cast<size_t>(m));
            EXPECT_EQ(wideToMultiByte(wide.data(), back.data(), page), m);
            EXPECT_EQ(back.back(), '\0');
        }

        // Wide text of any value: surrogates, negatives, beyond Unicode.
        std::vector<wchar_t> wide(rng() % 16 + 1);
        for (wchar_t& w : wide) {
            const uint32_t kind = rng() % 4;
            w = static_cast<wchar_t>(kind == 0   ? rng() % 0x80
                                     : kind == 1 ? 0xD800 + rng() % 0x800
                                     : kind == 2 ? rng() % 0x110000
                                                 : rng());
            if (w == 0) w = L'a';
        }
        wide.back() = L'\0';
        const int m = wideToMultiByte(wide.data(), nullptr, page);
        if (m > 0) {
            std::vector<char> bytes(static_cast<size_t>(m));
            EXPECT_EQ(wideToMultiByte(wide.data(), bytes.data(), page), m);
            EXPECT_EQ(bytes.back(), '\0');
        }
        if (HasFailure()) return;
    }
}

TEST(TextRobustness, ConversionsToUtf8AlwaysGiveWellFormedText) {
    std::mt19937 rng(8);
    for (int i = 0; i < 2000; ++i) {
        const std::string bytes = randomBytes(rng, 32, false);
        EXPECT_TRUE(isUtf8(gbkToUtf8(bytes)));
        utf8ToGbk(bytes);
        const std::wstring wide = ansiToWide(bytes);
        EXPECT_TRUE(isUtf8(wideToAnsi(wide)));
        std::wstring anyWide;
        for (int k = 0; k < 8; ++k) anyWide.push_back(static_cast<wchar_t>(rng()));
        EXPECT_TRUE(isUtf8(wideToAnsi(anyWide)));

        // UTF-16 both ways: stray bytes skipped, cut sequences end the text.
        const std::u16string units = utf8ToUtf16(bytes);
        EXPECT_LE(units.size(), bytes.size());
        std::u16string anyUnits;
        for (int k = 0; k < 8; ++k) anyUnits.push_back(static_cast<char16_t>(rng()));
        EXPECT_LE(utf16ToUtf8(anyUnits).size(), anyUnits.size() * 3);
        if (HasFailure()) return;
    }
    // The step function copes with a state it never hands out.
    for (uint32_t state : {9u, 100u, 0xffffffffu}) {
        uint32_t cp = 0;
        EXPECT_EQ(utf8DecodeStep(state, cp, 'a'), kUtf8Reject);
    }
}

// The C-runtime forms never write past dstCount, whatever max says.
TEST(TextRobustness, BoundedLocaleConversionsStayInTheirBuffers) {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    std::mt19937 rng(42);
    for (int i = 0; i < 2000; ++i) {
        const std::string text = rng() % 2
                                     ? randomBytes(rng, 24, true)
                                     : randomFrom(rng, "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", 24);
        const size_t dstCount = rng() % 12;
        const size_t max = rng() % 3 == 0 ? SIZE_MAX : rng() % 20;
        std::unique_ptr<wchar_t[]> wide(new wchar_t[dstCount ? dstCount : 1]);
        const size_t n = mbsToWcs(text.c_str(), max, dstCount ? wide.get() : nullptr, dstCount);
        if (dstCount > 0) {
            ASSERT_LT(n, dstCount);
            EXPECT_EQ(wide[n], L'\0');
        }

        std::wstring source;
        for (int k = 0; k < 6; ++k) {
            source.push_back(static_cast<wchar_t>(rng() % 3 ? rng() % 0x11000 + 1 : 0x4e2d));
        }
        std::unique_ptr<char[]> bytes(new char[dstCount ? dstCount : 1]);
        const size_t m = wcsToMbs(source.c_str(), max, dstCount ? bytes.get() : nullptr, dstCount);
        if (dstCount > 0) {
            ASSERT_LT(m, dstCount);
            EXPECT_EQ(bytes[m], '\0');
        }
    }
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(TextRobustness, StringHelpersTerminateAndStayBounded) {
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; ++i) {
        std::string text = randomFrom(rng, "ab,;", 30);
        const std::string from = randomFrom(rng, "ab", 3);
        const std::string to = randomFrom(rng, "ab", 4);
        std::string replaced = text;
        replaceAll(replaced, from, to);
        if (!from.empty()) {
            // Each replacement grows the text by at most to.size() - from.size().
            const size_t most = text.size() / from.size();
            EXPECT_LE(replaced.size(), text.size() + most * to.size());
        }
        const std::string delim = randomFrom(rng, ",;", 2);
        for (const auto& piece : splitString(text, delim.c_str())) {
            EXPECT_LE(piece.size(), text.size());
        }
        EXPECT_LE(formatString("%s%s", text.c_str(), std::string(3000, 'f').c_str()).size(), 2047u);
        std::string copy = text;
        trimInPlace(copy, randomFrom(rng, "a,", 2));
        EXPECT_LE(copy.size(), text.size());
        if (HasFailure()) return;
    }
}
