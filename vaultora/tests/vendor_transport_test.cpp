// The tool's own command bytes and the pure rules around them: the sector and
// IDENTIFY CDBs, the protection-removal block, IDENTIFY's texts, the firmware
// version rule, the stored digest's hex, the edited name and the capacity label.
#include "vendor_transport.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "detail_view.h"
#include "device_view.h"
#include "item_data.h"

using namespace vaultora;

namespace {

// The digit count comes from the array's size N, so each command block is printed whole, with no
// length to pass.
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes) {
    return bytes::hexOf(bytes.data(), N);
}

// An IDENTIFY field as the drive sends it: the text padded with blanks, each
// pair of characters swapped.
void PutAtaText(uint8_t* field, const std::string& text, size_t length) {
    // Pads the text with blanks to the field's length, or cuts it to that length, then stores each
    // pair of characters swapped. For example, "KRV10B07" in 8 bytes goes out as "RK1VB070".
    std::string padded = text;
    padded.resize(length, ' ');
    for (size_t i = 0; i < length; i += 2) {
        field[i] = static_cast<uint8_t>(padded[i + 1]);
        field[i + 1] = static_cast<uint8_t>(padded[i]);
    }
}

}  // namespace

TEST(VendorTransport, CommandBlocks) {
    EXPECT_EQ(Hex(VendorSectorCdb(false, 0x00000080, 72, 1)), "f9000000008001004800000000000000");
    EXPECT_EQ(Hex(VendorSectorCdb(true, 0x01020304, 0x0102, 2)),
              "fb000102030402010200000000000000");
    EXPECT_EQ(Hex(AtaIdentifyCdb()), "a1080ad001000000e0ec0000");

    const SecurePayload unprotect = BuildUnprotectPayload();
    EXPECT_EQ(bytes::hexOf(unprotect.data(), 12), "02f420230100000001000000");
    // Starts at byte 9, so the last three bytes compared above are checked again, and every byte
    // after the twelfth must be zero as well.
    for (size_t i = 9; i < unprotect.size(); ++i) ASSERT_EQ(unprotect[i], 0) << i;
}

// The offsets 20, 46 and 54 with lengths 20, 8 and 40 are the serial, firmware and model fields.
// Blanks that padding added stay in the parsed texts.
TEST(VendorTransport, IdentifyTextsKeepTrailingBlanksAndEndAtAZero) {
    uint8_t id[512] = {};
    PutAtaText(id + 20, "KRE24010000000001", 20);
    PutAtaText(id + 46, "KRV10B07", 8);
    PutAtaText(id + 54, "Belkara Veltro", 40);
    IdentifyTexts texts = ParseIdentifyTexts(id);
    EXPECT_EQ(texts.serial, "KRE24010000000001   ");
    EXPECT_EQ(texts.firmware, "KRV10B07");
    EXPECT_EQ(texts.model, "Belkara Veltro" + std::string(26, ' '));

    id[54 + 5] = 0;  // the model's fifth character, byte-swapped on the wire
    EXPECT_EQ(ParseIdentifyTexts(id).model, "Belk");
    const uint8_t none[512] = {};
    EXPECT_EQ(ParseIdentifyTexts(none).serial, "");
}

// In these cases, versions such as 1.4.9, 1.5.12 and 2.4.3 set the flag, and 1.5.0, 1.3.20 and
// 2.3.9 clear it. A "-V" followed by text that is not read as a full version keeps the previous
// flag. Text with no "-V", or with "-V" only at the start, gives 0.
TEST(VendorTransport, FirmwareVersionRule) {
    struct Case {
        const char* text;
        int previous;
        int flag;
    } cases[] = {
        {"SM2320-CFWXX-V1.4.9", 0, 1},   {"SM2320-CFWXX-V1.5.12", 0, 1},
        {"SM2320-CFWXX-V1.5.0", 1, 0},   {"SM2320-CFWXX-V1.3.20", 1, 0},
        {"SM2320-CFWXX-V2.3.9", 1, 0},   {"SM2320-CFWXX-V2.4.3", 0, 1},
        {"SM2320-CFWXX-V2.04.03", 0, 1}, {"SM2320-CFWXX-V2.4.3 beta", 0, 1},
        {"SM2320-CFWXX", 1, 0},          {"-V1.4.9", 1, 0},  // "-V" at the start counts as none
        {"SM2320-CFWXX-V", 1, 0},        {"SM2320-CFWXX-V 1.4.9", 0, 0},
        {"SM2320-CFWXX-V 1.4.9", 1, 1},  {"SM2320-CFWXX-V3.1.1", 1, 1},
        {"SM2320-CFWXX-V1.4", 1, 1},     {"SM2320-CFWXX-V1.4", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FirmwareFlagOf(c.text, c.previous), c.flag) << c.text << " after " << c.previous;
    }
}

// Two hex digits make each byte, in either case, until a pair is not hex, a lone digit is left, or
// the 16 output bytes are full. The count of bytes written comes back. For example, "0a1bzz2c"
// stops at "zz" and gives 2.
TEST(VendorTransport, StoredDigestDecodesUpToTheFirstBadPair) {
    struct Case {
        const char* text;
        size_t bytes;
        const char* hex;
    } cases[] = {
        {"00112233445566778899aabbccddeeff", 16, "00112233445566778899aabbccddeeff"},
        {"00112233445566778899AABBCCDDEEFF0011", 16, "00112233445566778899aabbccddeeff"},
        {"0a1bzz2c", 2, "0a1b"},
        {"abc", 1, "ab"},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        uint8_t out[16] = {};
        const size_t n = DecodeHexPrefix(c.text, out, sizeof out);
        EXPECT_EQ(n, c.bytes) << c.text;
        EXPECT_EQ(bytes::hexOf(out, n), c.hex) << c.text;
    }
}

// The \x01 after the tab is removed with the outer blanks. The placeholder matches only after this
// trimming, so " Unnamed " clears too.
TEST(VendorTransport, EditedNamesLoseOuterBlanksAndTheUnnamedText) {
    const QString unnamed = "Unnamed";
    EXPECT_EQ(CleanDeviceName("  Travel  ", unnamed), "Travel");
    EXPECT_EQ(CleanDeviceName(QString("\t\x01Photos 2\n"), unnamed), "Photos 2");
    EXPECT_EQ(CleanDeviceName("Unnamed", unnamed), "") << "accepting the placeholder clears";
    EXPECT_EQ(CleanDeviceName(" Unnamed ", unnamed), "");
    EXPECT_EQ(CleanDeviceName("   ", unnamed), "");
    EXPECT_EQ(CleanDeviceName(QString("a\x1e"), unnamed), QString("a\x1e")) << "30 and 31 stay";
}

// The label changes at powers of two of the sector count: below 2^31 it is 1TB, from 2^31 it is
// 2TB, from 2^32 it is 4TB, and from 2^33 it is 8TB.
TEST(VendorTransport, CapacityLabels) {
    const std::pair<uint64_t, const char*> cases[] = {
        {(1ull << 31) - 1, "1TB"}, {1ull << 31, "2TB"},       {(1ull << 32) - 1, "2TB"},
        {1ull << 32, "4TB"},       {(1ull << 33) - 1, "4TB"}, {1ull << 33, "8TB"},
    };
    for (const auto& [sectors, label] : cases) EXPECT_EQ(CapacityLabel(sectors), label) << sectors;
}
