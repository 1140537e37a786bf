// The pages' pure rules around a drive: the stored digest's hex, the name
// typed into the editor and the capacity label of the model text.
#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "detail/name_editor.h"
#include "devices/device_view.h"
#include "devices/item_display.h"

using namespace vaultora;

// DecodeHexPrefix decodes pairs until the first pair that is not hex, a lone trailing digit, or
// the end of the output buffer, and returns how many bytes it wrote.
TEST(PageRules, StoredDigestDecodesUpToTheFirstBadPair) {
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
        // With out holding 16 bytes, the 18-byte case stops at 16; "abc" gives 1 byte because the
        // trailing c has no partner.
        const size_t n = DecodeHexPrefix(c.text, out, sizeof out);
        EXPECT_EQ(n, c.bytes) << c.text;
        // hexOf prints lowercase, so uppercase input reads back as lowercase.
        EXPECT_EQ(bytes::hexOf(out, n), c.hex) << c.text;
    }
}

// CleanDeviceName trims outer blanks and control characters, then gives an empty name when what
// remains equals the placeholder text.
TEST(PageRules, EditedNamesLoseOuterBlanksAndTheUnnamedText) {
    const QString unnamed = "Unnamed";
    EXPECT_EQ(CleanDeviceName("  Travel  ", unnamed), "Travel");
    EXPECT_EQ(CleanDeviceName(QString("\t\x01Photos 2\n"), unnamed), "Photos 2");
    EXPECT_EQ(CleanDeviceName("Unnamed", unnamed), "") << "accepting the placeholder clears";
    EXPECT_EQ(CleanDeviceName(" Unnamed ", unnamed), "");
    EXPECT_EQ(CleanDeviceName("   ", unnamed), "");
    EXPECT_EQ(CleanDeviceName(QString("a\x1e"), unnamed), QString("a\x1e")) << "30 and 31 stay";
}

// Labels step at sector-count powers of two: below 2^31 gives 1TB, 2^31 up to below 2^32 gives
// 2TB, then 4TB, and 8TB from 2^33; each boundary is checked on both sides.
TEST(PageRules, CapacityLabels) {
    const std::pair<uint64_t, const char*> cases[] = {
        {(1ull << 31) - 1, "1TB"}, {1ull << 31, "2TB"},       {(1ull << 32) - 1, "2TB"},
        {1ull << 32, "4TB"},       {(1ull << 33) - 1, "4TB"}, {1ull << 33, "8TB"},
    };
    for (const auto& [sectors, label] : cases) EXPECT_EQ(CapacityLabel(sectors), label) << sectors;
}
