/*
 * Checks the base64 coder and the hex helpers against fixed tables, round trips and captured
 * standard output. The local encode and decode wrappers turn a std::string into the
 * pointer-and-int-length form the library takes, so each case reads as text in, text out. The
 * base64 cases show that decoding never reports failure. Line breaks are skipped, padding in
 * mid-input does not end it, and characters outside the alphabet count as zero. The hex dump cases
 * pin the exact banner, offset and row layout written to stdout.
 */
#include <gtest/gtest.h>

#include "utility/text.h"

using namespace utility;

namespace {

// Reinterpreting the chars as unsigned bytes lets values above 0x7F, as in the 256-byte round
// trip, reach the encoder as bytes.
std::string encode(const std::string& s) {
    return base64Encode(reinterpret_cast<const unsigned char*>(s.data()),
                        static_cast<int>(s.size()));
}
std::string decode(const std::string& s) {
    return base64Decode(s.data(), static_cast<int>(s.size()));
}

}  // namespace

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(encode(plain), coded);
        EXPECT_EQ(decode(coded), plain);
    }
    std::string all;
    // Every byte value from 0 to 255 appears once, the zero byte included, which std::string holds
    // by length.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(decode(encode(all)), all);
    // '/' and '+' are the last two letters of the alphabet, 63 and 62, and '8' is 60. Their bits
    // 111111 111110 111100 give the bytes 0xFF and 0xEF, with two spare bits dropped.
    const auto bytes = base64DecodeBytes("/+8=", 4);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFF, 0xEF}));
}

TEST(Base64, LineBreaksAreSkipped) {
    const std::string data(300, '\x5A');
    const std::string flat = encode(data);
    std::string wrapped;
    // 300 bytes encode to 400 characters, so CR LF follows five pieces of 76 characters and a last
    // piece of 20.
    for (size_t i = 0; i < flat.size(); i += 76) wrapped += flat.substr(i, 76) + "\r\n";
    EXPECT_EQ(decode(wrapped), data);
    // A break inside a group does not shift the groups behind it.
    EXPECT_EQ(decode("Zm\r\n9v"), "foo");
}

TEST(Base64, PaddedGroupInTheMiddleDoesNotEndDecoding) {
    // Each padded group gives its own bytes and decoding goes on behind it: "Zg==" gives "f",
    // "Zm8=" gives "fo" and "Zm9v" gives "foo".
    EXPECT_EQ(decode("Zg==Zm8=Zm9v"), "ffofoo");
    // Only the third character decides for a one-byte group.
    EXPECT_EQ(decode("Zg=xZm9v"), "ffoo");
}

TEST(Base64, OddInputNeverFails) {
    EXPECT_EQ(decode("!!!!"), std::string(3, '\0'));  // outside the alphabet: 0
    // A short last group gives the bytes its characters determine.
    EXPECT_EQ(decode("Zm9vYg"), "foob");
    EXPECT_EQ(decode("Zm9vYmE"), "fooba");
    // Five characters give the first group's three bytes; the lone fifth one carries only six
    // bits, too few for a byte.
    EXPECT_EQ(decode("Zm9vY"), "foo");
    EXPECT_EQ(decode("\r\n"), "");
    // A null pointer or a negative length gives an empty result.
    EXPECT_EQ(base64Decode(nullptr, 4), "");
    EXPECT_EQ(base64Decode("Zm9v", -1), "");
    // The length bounds the read even without a terminator.
    const char unterminated[3] = {'Z', 'm', '9'};
    // Three characters carry 18 bits, enough for two whole bytes.
    EXPECT_EQ(base64Decode(unterminated, 3), "fo");
}

TEST(Hex, BytesToHex) {
    EXPECT_EQ(bytesToHex({}), "");
    // The result has a "0x" prefix and two lowercase digits per byte; an empty input gives no
    // prefix at all.
    EXPECT_EQ(bytesToHex({0x01, 0xAB}), "0x01ab");
    EXPECT_EQ(bytesToHex({0x00}), "0x00");
}

TEST(Hex, HexTextToBytes) {
    struct Case {
        std::string text;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"", {}},
        {"0A1B", {0x0A, 0x1B}},
        {"ABC", {0xAB, 0x0C}},
        {"0x0a1b", {0x0A, 0x1B}},
        {"0Xff", {0xFF}},
        {"0x", {}},
        {"zz12", {0x00, 0x12}},  // a piece that is not hex gives 0
    };
    // Streaming the text into the failure message names the failing case.
    for (const auto& c : cases) EXPECT_EQ(hexTextToBytes(c.text), c.bytes) << c.text;
}

TEST(HexDump, RowsOfSixteen) {
    std::vector<uint8_t> data(17);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);

    testing::internal::CaptureStdout();
    // With an empty title the banner reads "dump". Rows start with a four-digit hex offset and
    // hold 16 uppercase bytes, each followed by a space, so 17 bytes make one full row and a row
    // of one.
    hexDump(data.data(), static_cast<int>(data.size()), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "-------------------------dump-------------------------\n"
              "0x0000:00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n"
              "0x0010:10 \n");

    testing::internal::CaptureStdout();
    // A zero length prints nothing, not even the banner.
    hexDump(data.data(), 0, "t");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    // The vector overload with a count dumps only that many leading bytes, and with a count of
    // zero it still prints the banner, unlike the pointer form.
    hexDump(data, "cdb", 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "-------------------------cdb-------------------------\n0x0000:00 01 \n");

    testing::internal::CaptureStdout();
    hexDump(data, "cdb", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "-------------------------cdb-------------------------\n");

    testing::internal::CaptureStdout();
    // The string overload puts its text into the banner after "dump" and prints its rows without
    // an offset.
    hexDump(std::string("AZ"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "------------------------dump AZ------------------------\n41 5A \n");
}
