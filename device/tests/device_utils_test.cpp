/*
 * Checks the device layer's byte and text helpers against fixed answers: an XOR checksum, MD5 on
 * the RFC 1321 vectors, DES on published single blocks and on zero-padded buffers, conversions
 * between wide, UTF-16 and UTF-8 text, printf-style formatting, ATA identify strings, the trace
 * log and the debug print. Two local helpers, fromHex and toHex, turn the vectors' lower-case hex
 * into bytes and back so that results compare as strings. Several tests surround the output with
 * sentinel bytes to show that nothing past the allowed length is written.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/firmware/des_cipher.h"
#include "device/report/debug_print.h"
#include "device/report/text_format.h"
#include "device/report/trace_log.h"
#include "device/wire/ata_commands.h"
#include "device/wire/md5_digest.h"
#include "device/wire/text_codec.h"
#include "device/wire/update_package.h"
#include "testsupport/test_folder.h"

namespace sealcore {

namespace {

// Reads two hex digits per byte; an odd last digit is dropped by the i + 1 bound, so "0a1" gives
// {0x0a}.
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Three bytes hold the two lower-case digits and the terminator snprintf writes.
std::string toHex(const uint8_t* data, size_t n) {
    std::string out;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        out += buf;
    }
    return out;
}

}  // namespace

TEST(XorChecksum8, XorsEveryByte) {
    const uint8_t a[] = {0x01, 0x02, 0x03};
    EXPECT_EQ(XorChecksum8(a, 3), 0);
    const uint8_t b[] = {0xFF, 0x0F, 0xA0};
    // 0xFF ^ 0x0F is 0xF0, and 0xF0 ^ 0xA0 is 0x50; with length 1 only the first byte counts.
    EXPECT_EQ(XorChecksum8(b, 3), 0x50);
    EXPECT_EQ(XorChecksum8(b, 1), 0xFF);
}

// RFC 1321, appendix A.5.
TEST(Md5Digest, PublishedVectors) {
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        uint8_t out[16];
        Md5Digest::DigestOf(c.text, std::strlen(c.text), out, sizeof out);
        EXPECT_EQ(toHex(out, 16), c.digest) << c.text;
    }
}

TEST(Md5Digest, DigestLeavesTheRunningStateAndHonoursOutLength) {
    Md5Digest md5;
    md5.Update("a", 1);
    uint8_t first[16];
    // Digest does not reset the object, so the second digest below equals that of "abc".
    md5.Digest(first);
    EXPECT_EQ(toHex(first, 16), "0cc175b9c0f1b6a831c399e269772661");
    md5.Update("bc", 2);  // goes on from "a"
    uint8_t second[16];
    md5.Digest(second);
    EXPECT_EQ(toHex(second, 16), "900150983cd24fb0d6963f7d28e17f72");

    // With room 5 only the first five digest bytes are written; the 0xEE in the sixth place shows
    // nothing goes past the given length.
    uint8_t shortOut[6] = {0, 0, 0, 0, 0, 0xEE};
    Md5Digest::DigestOf("abc", 3, shortOut, 5);
    EXPECT_EQ(toHex(shortOut, 6), "900150983cee");
}

// Published DES single-block vectors (FIPS 81 example, the classic key
// 133457799BBCDFF1 walk-through and the Rivest/Young validation set).
TEST(DesCipher, PublishedVectors) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
        {"ffffffffffffffff", "ffffffffffffffff", "7359b2163e4edc58"},
        {"3000000000000000", "1000000000000001", "958e6e627a05557b"},
        {"1111111111111111", "1111111111111111", "f40379ab9e0ec533"},
        {"0123456789abcdef", "1111111111111111", "17668dfc7292532d"},
        {"fedcba9876543210", "0123456789abcdef", "ed39d950fa74bcc4"},
    };
    DesCipher des;
    for (const auto& c : cases) {
        auto key = fromHex(c.key);
        auto block = fromHex(c.plain);
        // Mode 0 enciphers the 8-byte block in place and returns 1, and kDecipher must then give
        // the plain block back.
        EXPECT_EQ(des.ProcessBlock(0, block.data(), key.data()), 1);
        EXPECT_EQ(toHex(block.data(), 8), c.cipher) << c.key;
        EXPECT_EQ(des.ProcessBlock(DesCipher::kDecipher, block.data(), key.data()), 1);
        EXPECT_EQ(toHex(block.data(), 8), c.plain) << c.key;
    }
}

TEST(DesCipher, BufferIsZeroPaddedToWholeBlocks) {
    const auto key = fromHex("133457799bbcdff1");
    // Thirteen bytes need two 8-byte blocks, so 16 bytes of output.
    std::vector<uint8_t> input(13);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i + 1);
    DesCipher des;

    std::vector<uint8_t> out(16, 0xAA);
    ASSERT_EQ(des.ProcessBuffer(0, input.data(), input.size(), out.data(), out.size(), key.data()),
              1);
    // Block 2 is the 5 remaining bytes followed by three zero bytes.
    std::vector<uint8_t> second = {9, 10, 11, 12, 13, 0, 0, 0};
    // Enciphering the padded tail alone must match the second output block, so each block is
    // processed on its own with the same key.
    des.ProcessBlock(0, second.data(), key.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 8, out.end()), second);

    std::vector<uint8_t> back(16);
    ASSERT_EQ(des.ProcessBuffer(DesCipher::kDecipher, out.data(), 16, back.data(), back.size(),
                                key.data()),
              1);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 13), input);
    EXPECT_EQ(back[13] | back[14] | back[15], 0);

    // Too small an output: nothing is written.
    std::vector<uint8_t> small(15, 0xAA);
    // Sixteen bytes are needed and only fifteen are given: the call returns 0 and the 0xAA filling
    // stays.
    EXPECT_EQ(
        des.ProcessBuffer(0, input.data(), input.size(), small.data(), small.size(), key.data()),
        0);
    EXPECT_EQ(small, std::vector<uint8_t>(15, 0xAA));

    // A length that cannot be rounded up to whole blocks is refused before
    // anything is read; rounded, it would wrap to a zero-byte buffer.
    EXPECT_EQ(
        des.ProcessBuffer(0, input.data(), SIZE_MAX - 2, small.data(), small.size(), key.data()),
        0);
    // SIZE_MAX rounded up to a multiple of 8 wraps to 0, and the overload returning a vector
    // answers empty for it.
    EXPECT_TRUE(des.ProcessBuffer(0, input.data(), SIZE_MAX, key.data()).empty());
    EXPECT_EQ(small, std::vector<uint8_t>(15, 0xAA));
}

TEST(TextConversion, WideAndUtf16ToUtf8) {
    EXPECT_EQ(WideToAnsi(std::wstring(L"E")), "E");
    EXPECT_EQ(WideToAnsi(std::wstring(L"Gr\u00fc\u00dfe \u4e2d")),
              "Gr\xc3\xbc\xc3\x9f"
              "e \xe4\xb8\xad");
    // A lone high surrogate cannot be encoded and becomes a single "?".
    EXPECT_EQ(WideToAnsi(std::wstring(1, static_cast<wchar_t>(0xD800))), "?");
    EXPECT_EQ(Utf16ToUtf8(u"Disk \u00e9\U0001F600"), "Disk \xc3\xa9\xf0\x9f\x98\x80");
    // The emoji is one surrogate pair in UTF-16 and four bytes in UTF-8, and it converts both
    // ways.
    EXPECT_EQ(Utf8ToUtf16("Disk \xc3\xa9\xf0\x9f\x98\x80"), u"Disk \u00e9\U0001F600");
    EXPECT_EQ(AnsiToWide("a\xc3\xa9"), L"a\u00e9");
    // Malformed bytes do not swallow what follows them.
    EXPECT_EQ(Utf8ToUtf16("a\xff"
                          "b\xc3"),
              u"a\ufffdb\ufffd");
}

TEST(TextConversion, BoundedWideToAnsiNeverOverruns) {
    struct Case {
        const wchar_t* text;
        size_t room;
        int written;
        const char* want;
    } cases[] = {
        {L"abc", 10, 4, "abc"},           {L"abc", 4, 4, "abc"}, {L"abc", 3, 3, "ab"},
        {L"a\u00e9b", 3, 2, "a"},  // the two-byte character does not fit: cut before it
        {L"a\u00e9b", 4, 4, "a\xc3\xa9"}, {L"", 1, 1, ""},       {L"abc", 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        // Four '#' bytes past the room reveal any write beyond it.
        std::vector<char> buffer(c.room + 4, '#');
        int n = WideToAnsi(c.text, buffer.data(), c.room);
        EXPECT_EQ(n, c.written) << c.room;
        if (c.want) {
            EXPECT_STREQ(buffer.data(), c.want);
        }
        for (size_t i = c.room; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#');
    }
    char out[4];
    // Null text writes nothing and returns 0.
    EXPECT_EQ(WideToAnsi(nullptr, out, sizeof out), 0);
}

TEST(Formatting, PrintfStyleIntoStrings) {
    EXPECT_EQ(FormatToString("%d", -7), "-7");
    EXPECT_EQ(FormatToString("%llu Byte", 1ull), "1 Byte");
    EXPECT_EQ(FormatToString("%.02f GB", 1.5), "1.50 GB");
    // A 1000-character result, and 5000 wide characters below, show the output is not cut to a
    // fixed buffer.
    EXPECT_EQ(FormatToString("%s", std::string(1000, 'x').c_str()).size(), 1000u);
    EXPECT_EQ(FormatToWString(L"%d.%ls", 3, L"x"), L"3.x");
    EXPECT_EQ(FormatToWString(L"%ls", std::wstring(5000, L'y').c_str()).size(), 5000u);
}

TEST(TrimAtaString, SwapsPairsAndTrimsBlanks) {
    const uint8_t serial[] = {'R', 'K', '0', 'E', '1', '0', ' ', ' '};
    // With swapping, each byte pair is reversed, so "RK0E10" becomes "KRE001", and then the blanks
    // go; without swapping, blanks are trimmed from both ends.
    EXPECT_EQ(TrimAtaString(serial, sizeof serial, true), "KRE001");
    const uint8_t padded[] = {' ', ' ', 'A', 'B', ' ', ' '};
    EXPECT_EQ(TrimAtaString(padded, sizeof padded, false), "AB");
    const uint8_t blank[] = {' ', ' '};
    EXPECT_EQ(TrimAtaString(blank, sizeof blank, true), "");
}

TEST(TraceLog, WritesOnlyWithAStreamAndAMatchingLevel) {
    TestFolder dir;
    auto path = dir.path() / "trace.txt";
    // The mask starts at its default, and with no stream set nothing is written and 0 is returned.
    EXPECT_EQ(TraceLogMask(), kTraceDefaultMask);
    EXPECT_EQ(TraceLog(kTraceError, "no stream %d\n", 1), 0);

    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    SetTraceLogStream(f);
    // Once a stream is set, the error and progress levels fall inside the default mask and return
    // a positive count.
    EXPECT_GT(TraceLog(kTraceError, "error %d\n", 2), 0);
    EXPECT_GT(TraceLog(kTraceProgress, "progress\n"), 0);
    EXPECT_EQ(TraceLog(0x01, "masked out\n"), 0);  // bit 0 is not in 0x3FE
    SetTraceLogStream(nullptr);
    std::fclose(f);

    std::FILE* r = std::fopen(path.c_str(), "r");
    char buf[64] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, r);
    std::fclose(r);
    EXPECT_EQ(std::string(buf, n), "error 2\nprogress\n");
}

TEST(DebugPrint, AtMost511Characters) {
    std::vector<std::string> seen;
    // The sink receives each formatted message as a string_view, so it copies the text into seen.
    SetDebugSink([&seen](std::string_view text) { seen.emplace_back(text); });
    DebugPrint("%d: DiskMark->InitTest start...\n", 1);
    DebugPrint("%s", std::string(600, 'x').c_str());
    SetDebugSink({});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "1: DiskMark->InitTest start...\n");
    // 600 characters are cut to 511.
    EXPECT_EQ(seen[1].size(), 511u);
}

}  // namespace sealcore
