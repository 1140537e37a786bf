// The health verdict: thresholds, hard-disk sector counts and the life rule of
// each attribute set.
#include <gtest/gtest.h>

#include <vector>

#include "device/smart/smart_attribute_table.h"

namespace sealcore {

namespace {

// One record as the cases write it, in field order: {9} is id 9 with current and worst 100, raw 0
// and threshold 0, and {170, 5, 5, 0, 10} has current 5 below threshold 10.
struct Rec {
    uint8_t id;
    uint8_t current = 100;
    uint8_t worst = 100;
    uint64_t raw = 0;
    uint32_t threshold = 0;
};

// Builds a table that counts as read, with the given attribute set, flags, starting life and
// records, and returns it after CheckHealth has set its verdict. The starting life matters only
// where a rule reads it: the set 19 cases pass the available spare there and expect it back
// unchanged, while the other cases start from -1.
SmartAttributeTable judged(uint16_t set, bool ssd, bool noThreshold, std::vector<Rec> recs,
                           int32_t life = -1) {
    SmartAttributeTable t;
    // Without this mark a table is judged bad whatever its records hold, as the last test shows.
    t.readOk = true;
    t.attributeSet = set;
    t.ssdFlag = ssd;
    t.noThresholdFlag = noThreshold;
    t.life = life;
    for (const Rec& r : recs) {
        SmartAttribute a;
        a.id = r.id;
        a.current = r.current;
        a.worst = r.worst;
        a.raw = r.raw;
        a.threshold = r.threshold;
        t.records.push_back(a);
    }
    t.CheckHealth();
    return t;
}

// Bit 32 alone, 4294967296. ORed into a raw it shows where the upper bits count: a pending count
// of exactly this value is caution, set 21 ignores 50 with it, and set 24 reads 10 with it as life
// 10.
constexpr uint64_t kHigh = 1ull << 32;

}  // namespace

TEST(HealthRules, Table) {
    struct Case {
        const char* what;
        uint16_t set;
        bool ssd;
        bool noThreshold;
        std::vector<Rec> recs;
        int32_t life;
        uint8_t health;
        int32_t lifeAfter;
    };
    // Worked rows: set 8 takes life as 100 minus current, so current 95 is life 5, which is
    // caution against threshold 5 but good against 1, and current 100 is life 0 and bad; sets 21
    // and 22 read the percentage from raw, 98 good, 10 or 7 caution, 0 bad; set 25 reads worst, 12
    // caution and 15 good, but 0 only caution; in set 19 a spare of 11 is good, 10 caution and 9
    // bad.
    const Case cases[] = {
        // NVMe: available spare decides alone.
        {"nvme spare 11", 19, true, false, {{1, 0, 0, 5}}, 11, kHealthGood, 11},
        {"nvme spare 10", 19, true, false, {}, 10, kHealthCaution, 10},
        {"nvme spare 9", 19, true, false, {}, 9, kHealthBad, 9},
        // Thresholds.
        {"below threshold, ssd", 0, true, false, {{170, 5, 5, 0, 10}}, -1, kHealthBad, -1},
        {"threshold 0 never bad",
         0,
         true,
         false,
         {{170, 0, 0, 0, 0}, {5, 100, 100, 0, 10}},
         -1,
         kHealthUnknown,
         -1},
        {"ssd with noThreshold skips the test",
         4,
         true,
         true,
         {{1, 5, 5, 0, 50}},
         -1,
         kHealthUnknown,
         -1},
        {"hdd: id outside the tested list",
         0,
         false,
         false,
         {{170, 5, 5, 0, 10}},
         -1,
         kHealthUnknown,
         -1},
        {"hdd: id 1 is tested", 0, false, false, {{1, 5, 5, 0, 50}}, -1, kHealthBad, -1},
        {"temperature is not tested",
         0,
         false,
         false,
         {{194, 20, 20, 45, 30}},
         -1,
         kHealthUnknown,
         -1},
        // Hard-disk sector counts.
        {"hdd: clean reallocated count",
         0,
         false,
         false,
         {{5, 100, 100, 0, 10}},
         -1,
         kHealthGood,
         -1},
        {"hdd: reallocated at threshold",
         0,
         false,
         false,
         {{5, 100, 100, 10, 10}},
         -1,
         kHealthCaution,
         -1},
        {"hdd: pending with high bits",
         0,
         false,
         false,
         {{197, 100, 100, kHigh, 10}},
         -1,
         kHealthCaution,
         -1},
        {"hdd: all-ones raw is ignored",
         0,
         false,
         false,
         {{198, 100, 100, 0xFFFFFFFFFFFFull, 10}},
         -1,
         kHealthUnknown,
         -1},
        {"hdd: no threshold, not judged",
         0,
         false,
         false,
         {{5, 100, 100, 500, 0}},
         -1,
         kHealthUnknown,
         -1},
        {"ssd: reallocated not judged by raw",
         0,
         true,
         false,
         {{5, 100, 100, 500, 10}},
         -1,
         kHealthUnknown,
         -1},
        // Sets 20/24: every record known; life from id 169 raw.
        {"set 20 good", 20, true, false, {{9}, {169, 100, 100, 11}}, -1, kHealthGood, 11},
        {"set 24 life 10", 24, true, false, {{169, 100, 100, 10 | kHigh}}, -1, kHealthCaution, 10},
        {"set 20 raw 0 is no life", 20, true, false, {{169, 100, 100, 0}}, -1, kHealthGood, -1},
        {"set 23 known", 23, true, false, {{9}}, -1, kHealthGood, -1},
        // Sets 21 (169) and 22 (231): percentage in the raw value.
        {"smi 98", 21, true, false, {{9}, {169, 100, 100, 98}}, -1, kHealthGood, 98},
        {"smi 10", 21, true, false, {{169, 100, 100, 10}}, -1, kHealthCaution, 10},
        {"smi 0", 21, true, false, {{169, 100, 100, 0}}, -1, kHealthBad, 0},
        {"smi above 100 ignored", 21, true, false, {{169, 100, 100, 150}}, -1, kHealthUnknown, -1},
        {"smi high bits ignored",
         21,
         true,
         false,
         {{169, 100, 100, kHigh | 50}},
         -1,
         kHealthUnknown,
         -1},
        {"smi other ids are not known", 21, true, false, {{9}, {12}}, -1, kHealthUnknown, -1},
        {"phison 231", 22, true, false, {{231, 100, 100, 7}}, -1, kHealthCaution, 7},
        // Set 25: worst of 231.
        {"maxio worst 12", 25, true, false, {{231, 100, 12, 0}}, -1, kHealthCaution, 12},
        {"maxio worst 0 is caution, not bad",
         25,
         true,
         false,
         {{231, 100, 0, 0}},
         -1,
         kHealthCaution,
         0},
        {"maxio worst 15", 25, true, false, {{231, 100, 15, 0}}, -1, kHealthGood, 15},
        // Life from the current value.
        {"mtron 187", 2, true, false, {{187, 80, 80, 0, 10}}, -1, kHealthGood, 80},
        {"indilinx 209 at threshold",
         3,
         true,
         false,
         {{209, 10, 10, 0, 10}},
         -1,
         kHealthCaution,
         10},
        {"jmicron 170", 4, true, false, {{170, 50}}, -1, kHealthGood, 50},
        {"jmicron 170 not with noThreshold", 4, true, true, {{170, 50}}, -1, kHealthUnknown, -1},
        {"intel 232 zero", 5, true, false, {{232, 0, 0, 0, 0}}, -1, kHealthBad, 0},
        {"intel 232 above 100 ignored", 5, true, false, {{232, 101}}, -1, kHealthUnknown, -1},
        {"samsung 180", 6, true, false, {{180, 99, 99, 0, 10}}, -1, kHealthGood, 99},
        {"sandforce 231", 7, true, false, {{231, 3, 3, 0, 3}}, -1, kHealthCaution, 3},
        {"micron 202 current 100 is life 0", 8, true, false, {{202, 100}}, -1, kHealthBad, 0},
        {"micron 202 current 95", 8, true, false, {{202, 95, 95, 0, 1}}, -1, kHealthGood, 5},
        {"micron 202 life at threshold",
         8,
         true,
         false,
         {{202, 95, 95, 0, 5}},
         -1,
         kHealthCaution,
         5},
        {"ocz 233", 9, true, false, {{233, 90}}, -1, kHealthGood, 90},
        {"mu02 169 from current", 18, true, false, {{169, 97, 97, 3}}, -1, kHealthGood, 97},
        {"set 0: no life rule", 0, true, false, {{169, 1}}, -1, kHealthUnknown, -1},
        {"toshiba: no life rule", 15, true, false, {{231, 1}}, -1, kHealthUnknown, -1},
        // Order of verdicts.
        {"bad beats caution",
         21,
         true,
         false,
         {{169, 100, 100, 5}, {1, 1, 1, 0, 50}},
         -1,
         kHealthBad,
         5},
    };
    // Each row is judged on a fresh table of its own; both the verdict and the life afterwards are
    // checked, and each message names the row.
    for (const Case& c : cases) {
        SmartAttributeTable t = judged(c.set, c.ssd, c.noThreshold, c.recs, c.life);
        EXPECT_EQ(t.health, c.health) << c.what;
        EXPECT_EQ(t.life, c.lifeAfter) << c.what;
    }
}

TEST(HealthRules, ARepeatedIdMakesTheHealthUnknownWhateverTheValues) {
    // Alone, the first record would make set 21 bad (raw 0, as in the smi 0 row) and the third
    // would make it good; with id 169 twice the verdict is unknown.
    SmartAttributeTable t = judged(21, true, false, {{169, 100, 100, 0}, {9}, {169, 100, 100, 98}});
    EXPECT_EQ(t.health, kHealthUnknown);
    // The hard-disk case: id 1 at current 1 below threshold 50 is bad alone, yet repeated it is
    // unknown too.
    t = judged(0, false, false, {{1, 1, 1, 0, 50}, {1, 100, 100, 0, 50}});
    EXPECT_EQ(t.health, kHealthUnknown);
}

TEST(HealthRules, TemperatureIsTheLow16BitsOfId194) {
    // Of this raw only the low 16 bits, 38, become the temperature; the 21 and 49 above them, the
    // current 62 and the worst 51 are not used.
    SmartAttributeTable t =
        judged(21, true, false, {{194, 62, 51, 38 | 21ull << 16 | 49ull << 32}});
    EXPECT_EQ(t.temperature, 38);
    // A table without id 194 leaves the temperature at -1.
    t = judged(0, false, false, {{9}});
    EXPECT_EQ(t.temperature, -1);
}

TEST(HealthRules, AReadThatFailedIsBadAndAFailedRefreshIsUnknown) {
    // A table with nothing set, neither marked read nor holding records, is judged bad.
    SmartAttributeTable t;
    t.CheckHealth();
    EXPECT_EQ(t.health, kHealthBad);

    t.readOk = true;  // read before; the refresh left no records
    t.CheckHealth();
    EXPECT_EQ(t.health, kHealthUnknown);
}

}  // namespace sealcore
