// The tool's own command bytes and the pure rules around them: the sector and
// IDENTIFY CDBs, the protection-removal block, IDENTIFY's texts and the
// firmware version rule.
#include "vaultora/vendor_transport.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"

using namespace vaultora;

namespace {

template <size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes) {
    return bytes::hexOf(bytes.data(), N);
}

// An IDENTIFY field as the drive sends it: the text padded with blanks, each
// pair of characters swapped.
void PutAtaText(uint8_t* field, const std::string& text, size_t length) {
    std::string padded = text;
    padded.resize(length, ' ');
    for (size_t i = 0; i < length; i += 2) {
        field[i] = static_cast<uint8_t>(padded[i + 1]);
        field[i + 1] = static_cast<uint8_t>(padded[i]);
    }
}

}  // namespace

TEST(VendorTransport, CommandBlocks) {
    EXPECT_EQ(Hex(sealcore::VendorSectorCdb(false, 0x00000080, 72, 1)),
              "f9000000008001004800000000000000");
    EXPECT_EQ(Hex(sealcore::VendorSectorCdb(true, 0x01020304, 0x0102, 2)),
              "fb000102030402010200000000000000");
    EXPECT_EQ(Hex(sealcore::AtaIdentifyCdb()), "a1080ad001000000e0ec0000");

    const sealcore::SecurePayload unprotect = BuildUnprotectPayload();
    EXPECT_EQ(bytes::hexOf(unprotect.data(), 12), "02f420230100000001000000");
    for (size_t i = 9; i < unprotect.size(); ++i) ASSERT_EQ(unprotect[i], 0) << i;
}

TEST(VendorTransport, IdentifyTextsKeepTrailingBlanksAndEndAtAZero) {
    uint8_t id[512] = {};
    PutAtaText(id + 20, "KRE24010000000001", 20);
    PutAtaText(id + 46, "KRV10B07", 8);
    PutAtaText(id + 54, "Belkara Veltro", 40);
    sealcore::IdentifyTexts texts = ParseIdentifyTexts(id);
    EXPECT_EQ(texts.serial, "KRE24010000000001   ");
    EXPECT_EQ(texts.firmware, "KRV10B07");
    EXPECT_EQ(texts.model, "Belkara Veltro" + std::string(26, ' '));

    id[54 + 5] = 0;  // the model's fifth character, byte-swapped on the wire
    EXPECT_EQ(sealcore::ParseIdentifyTexts(id).model, "Belk");
    const uint8_t none[512] = {};
    EXPECT_EQ(sealcore::ParseIdentifyTexts(none).serial, "");
}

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
