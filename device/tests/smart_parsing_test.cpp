// SMART reply layouts: ATA SMART data and thresholds, the NVMe health log,
// and the description file of each language.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "device/smart/smart_attribute_table.h"

namespace sealcore {

namespace {

using Page = std::array<uint8_t, 512>;

// Test-side values for one 12-byte ATA attribute entry.
struct AtaEntry {
    uint8_t id;
    uint8_t current;
    uint8_t worst;
    uint64_t raw;
};

// Entries begin at byte 2 of the page, 12 bytes each, so slot 29 occupies bytes 350 to 361. Within
// an entry, byte 0 is the id, bytes 1 and 2 are flags, byte 3 the current value, byte 4 the worst
// value, bytes 5 to 10 the raw value and byte 11 is reserved.
void putEntry(Page& p, size_t slot, const AtaEntry& e) {
    uint8_t* d = p.data() + 2 + 12 * slot;
    d[0] = e.id;
    d[1] = 0x32;  // flags, not kept
    d[2] = 0x00;
    d[3] = e.current;
    d[4] = e.worst;
    // The raw value is stored little-endian in six bytes, so any bits above bit 47 of e.raw are
    // dropped.
    for (int b = 0; b < 6; ++b) d[5 + b] = uint8_t(e.raw >> (8 * b));
    d[11] = 0xEE;  // reserved byte: must not leak into the raw value
}

}  // namespace

// The empty slots in between have id 0, and the records come back packed, with no entry for any of
// them.
TEST(AtaSmartData, EntriesWithIdZeroAreSkippedWithoutGaps) {
    Page p{};
    putEntry(p, 0, {1, 100, 99, 0});
    putEntry(p, 3, {9, 98, 97, 1312});
    // 38, 21 and 49 land in raw bytes 0, 2 and 4, and the parser must put them back at the same
    // bit positions.
    putEntry(p, 29, {194, 62, 51, 38 | 21ull << 16 | 49ull << 32});
    const auto records = ParseAtaSmartData(p.data());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].id, 1);
    EXPECT_EQ(records[1].id, 9);
    EXPECT_EQ(records[1].current, 98);
    EXPECT_EQ(records[1].worst, 97);
    EXPECT_EQ(records[1].raw, 1312u);
    EXPECT_EQ(records[2].id, 194);
    EXPECT_EQ(records[2].raw, 38 | 21ull << 16 | 49ull << 32);
}

TEST(AtaSmartData, ThirtyEntriesGiveThirtyRecordsAndTheRawFieldIs48Bits) {
    Page p{};
    for (size_t i = 0; i < 30; ++i) putEntry(p, i, {uint8_t(i + 1), 100, 100, 0xFFFFFFFFFFFFull});
    // Byte 362 is the first byte after the thirty entries, so a non-zero value there must not
    // produce a 31st record.
    p[2 + 12 * 30] = 0x77;  // beyond the 30 entries: not an attribute
    const auto records = ParseAtaSmartData(p.data());
    ASSERT_EQ(records.size(), 30u);
    for (size_t i = 0; i < 30; ++i) {
        EXPECT_EQ(records[i].id, i + 1);
        EXPECT_EQ(records[i].raw, 0xFFFFFFFFFFFFull);
        // Parsing the data page alone leaves every threshold at 0.
        EXPECT_EQ(records[i].threshold, 0u);
    }
}

// The threshold page uses the same 12-byte stride, with the id at byte 0 and the threshold at byte
// 1 of each entry.
TEST(AtaSmartThresholds, EachRecordTakesTheThresholdOfItsId) {
    Page data{};
    putEntry(data, 0, {1, 100, 100, 0});
    putEntry(data, 1, {5, 100, 100, 0});
    putEntry(data, 2, {194, 40, 40, 0});
    auto records = ParseAtaSmartData(data.data());

    Page thr{};
    // Listed in another order, with an id the data does not have.
    const uint8_t pairs[][2] = {{194, 0}, {5, 10}, {7, 30}, {1, 50}};
    for (size_t i = 0; i < 4; ++i) {
        thr[2 + 12 * i] = pairs[i][0];
        thr[2 + 12 * i + 1] = pairs[i][1];
    }
    ApplyAtaThresholds(thr.data(), records);
    EXPECT_EQ(records[0].threshold, 50u);
    EXPECT_EQ(records[1].threshold, 10u);
    EXPECT_EQ(records[2].threshold, 0u);
}

// Offsets used: 0 warning, 1 and 2 temperature, 3 spare, 4 spare threshold, 5 percentage used, 32
// and 48 the 16-byte read and write counters, 128 power-on hours, 176 error log entries. The
// fifteen records get ids 1 to 15 in log order.
TEST(NvmeHealthLog, FifteenRecordsInTheirOrderWithTheLow64BitsOfCounters) {
    Page log{};
    log[0] = 0x04;        // critical warning: reliability degraded
    // 313 is 0x139, so log[1] holds 0x39 and log[2] holds 0x01; 313 minus 273 gives the expected
    // 40.
    log[1] = 313 & 0xFF;  // 313 K = 40 degrees
    log[2] = 313 >> 8;
    log[3] = 97;                                                        // available spare
    log[4] = 10;                                                        // threshold
    log[5] = 3;                                                         // percentage used
    // Bytes 0x11 to 0x88 at offsets 32 to 39, read little-endian, give 0x8877665544332211.
    for (int i = 0; i < 8; ++i) log[32 + i] = uint8_t(0x11 * (i + 1));  // data units read
    log[40] = 0xAB;   // high 64 bits of the 16-byte counter: dropped
    log[48] = 0x10;   // data units written
    // 0x03E8 is 1000.
    log[128] = 0xE8;  // power-on hours 1000
    log[129] = 0x03;
    log[176] = 2;  // error log entries
    const NvmeHealthRecords h = ParseNvmeHealthLog(log.data());
    ASSERT_EQ(h.records.size(), 15u);
    for (size_t i = 0; i < 15; ++i) {
        EXPECT_EQ(h.records[i].id, i + 1);
        EXPECT_EQ(h.records[i].threshold, 0u);
        EXPECT_EQ(h.records[i].current, 0);
        EXPECT_EQ(h.records[i].worst, 0);
    }
    EXPECT_EQ(h.records[0].raw, 4u);
    EXPECT_EQ(h.records[1].raw, 313u);
    EXPECT_EQ(h.records[2].raw, 97u);
    EXPECT_EQ(h.records[3].raw, 10u);
    EXPECT_EQ(h.records[4].raw, 3u);
    EXPECT_EQ(h.records[5].raw, 0x8877665544332211ull);
    EXPECT_EQ(h.records[6].raw, 0x10u);
    EXPECT_EQ(h.records[11].raw, 1000u);
    EXPECT_EQ(h.records[14].raw, 2u);
    EXPECT_EQ(h.temperature, 40);
    EXPECT_EQ(h.availableSpare, 97);
}

TEST(SmartDescriptionFile, ByLanguageId) {
    const struct {
        int language;
        const char* file;
    } cases[] = {
        {1033, "Smart.def"}, {2052, "Smart_CN.def"}, {1028, "Smart_traditional_CN.def"},
        {1031, "Smart.def"}, {0, "Smart.def"},       {-1, "Smart.def"},
    };
    // Only 2052 and 1028 choose other files; any other id, including 0 and -1, falls back to
    // Smart.def under plugins.
    for (const auto& c : cases) {
        EXPECT_STREQ(SmartDescriptionFileName(c.language), c.file) << c.language;
        EXPECT_EQ(SmartDescriptionPath(c.language).filename(), c.file);
        EXPECT_EQ(SmartDescriptionPath(c.language).parent_path().filename(), "plugins");
    }
}

}  // namespace sealcore
