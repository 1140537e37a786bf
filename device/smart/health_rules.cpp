// The health verdict of a SMART read: threshold tests, the sector-count
// attributes of hard disks, and the life rule of the drive's attribute set.
#include "smart_attribute_table.h"

namespace sealcore {

namespace {

// This matches SmartNVMe's number in kSets; attributeSet equals it only when the NVMe set was
// chosen with the SSD flag.
constexpr uint16_t kSetNvme = 19;
constexpr uint64_t kRawAllOnes = 0xFFFFFFFFFFFFull;  // 48 bits: "not reported"

// Without the SSD flag only the attributes whose meaning is common to hard
// disks are tested against their thresholds.
bool testedWithoutSsd(uint8_t id) {
    // For example, a hard disk's attribute 170 below its threshold does not count as bad, because
    // 170 is not listed.
    return (id >= 1 && id <= 13) || (id >= 187 && id <= 189) || (id >= 191 && id <= 193) ||
           (id >= 195 && id <= 209) || id == 211 || id == 212 || (id >= 220 && id <= 228) ||
           id == 230 || id == 231 || id == 240 || id == 250 || id == 254;
}

// Counts of bad and caution findings, whether any rule gave a verdict, and the life value.
// CheckHealth seeds life from the table before the loop.
struct Verdict {
    int bad = 0;
    int caution = 0;
    bool known = false;
    int32_t life = -1;
};

// The current value as remaining life: 0 is bad, at or below the threshold caution.
void lifeFromCurrent(const SmartAttribute& a, Verdict& v) {
    // A current value of 101 or more, such as 253, is not read as a percentage, and the record
    // leaves the verdict unchanged.
    if (a.current >= 101) return;
    v.known = true;
    v.life = a.current;
    if (v.life == 0) {
        ++v.bad;
    } else if (v.life <= int32_t(a.threshold)) {
        ++v.caution;
    }
}

// A percentage in the raw value (sets 21 and 22).
void lifeFromRawPercent(const SmartAttribute& a, Verdict& v) {
    // Raw 8 gives life 8 and a caution, raw 0 counts as bad, and raw 150 is ignored.
    if ((a.raw >> 32) != 0 || a.raw > 100) return;
    v.known = true;
    v.life = int32_t(a.raw);
    if (v.life == 0) {
        ++v.bad;
    } else if (v.life < 11) {
        ++v.caution;
    }
}

// The rule runs for every record, and each case acts only on its one id, so a later matching
// record overwrites life. Sets 20, 24, 23 and 25 mark the verdict known on any record. Their
// tables can end Unknown only when they are empty.
void applyLifeRule(uint16_t set, bool noThreshold, const SmartAttribute& a, Verdict& v) {
    switch (set) {
        case 20:
        case 24:
            v.known = true;
            if (a.id == 169 && a.raw != 0) {
                // Life comes from the low 32 bits of the raw value. These sets only ever add
                // caution, never bad.
                v.life = int32_t(uint32_t(a.raw));
                if (v.life < 11) ++v.caution;
            }
            break;
        case 23:
            v.known = true;
            break;
        case 21:
            if (a.id == 169) lifeFromRawPercent(a, v);
            break;
        case 22:
            if (a.id == 231) lifeFromRawPercent(a, v);
            break;
        case 25:
            v.known = true;
            if (a.id == 231) {
                // The worst value is used here, not current; 14 or less counts as caution.
                v.life = a.worst;
                if (v.life < 15) ++v.caution;
            }
            break;
        case 2:
            if (a.id == 187) lifeFromCurrent(a, v);
            break;
        case 3:
            if (a.id == 209) lifeFromCurrent(a, v);
            break;
        case 4:
            // SmartJMicron60x sets the no-threshold flag, so with the SSD flag on, only the 61x
            // drives, which share number 4, use attribute 170.
            if (a.id == 170 && !noThreshold) lifeFromCurrent(a, v);
            break;
        case 5:
        case 12:
        case 13:
            if (a.id == 232) lifeFromCurrent(a, v);
            break;
        case 6:
            if (a.id == 180) lifeFromCurrent(a, v);
            break;
        case 7:
        case 16:
        case 17:
            if (a.id == 231) lifeFromCurrent(a, v);
            break;
        case 8:
            if (a.id == 202 && a.current < 101) {
                v.known = true;
                // The current value counts wear upward: current 97 gives life 3, which is caution
                // when the threshold is 3 or more.
                v.life = 100 - a.current;
                if (v.life == 0) {
                    ++v.bad;
                } else if (v.life <= int32_t(a.threshold)) {
                    ++v.caution;
                }
            }
            break;
        case 9:
        case 14:
            if (a.id == 233) lifeFromCurrent(a, v);
            break;
        case 18:
            if (a.id == 169) lifeFromCurrent(a, v);
            break;
        default:
            break;  // 0, 15: no life attribute
    }
}

}  // namespace

void SmartAttributeTable::CheckHealth() {
    // readOk is set only by a successful Load, so health is bad until some read has succeeded.
    if (!readOk) {
        health = kHealthBad;
        return;
    }
    if (attributeSet == kSetNvme) {
        // life holds the NVMe available spare. For example, 11 is good, 10 is caution, and 9 or an
        // unset -1 is bad.
        health = life > 10 ? kHealthGood : life == 10 ? kHealthCaution : kHealthBad;
        return;
    }

    Verdict v;
    v.life = life;
    for (size_t i = 0; i < records.size(); ++i) {
        const SmartAttribute& a = records[i];
        // A repeated id means the list cannot be trusted at all.
        for (size_t j = 0; a.id != 0 && j < i; ++j) {
            if (records[j].id == a.id) {
                health = kHealthUnknown;
                return;
            }
        }
        if (a.id == 194) {
            // Attribute 194 feeds temperature from its low 16 bits and is never tested against its
            // threshold.
            temperature = int16_t(a.raw & 0xFFFF);
        } else if (!(ssdFlag && noThresholdFlag)) {
            // A threshold of 0 means there is none. Current must be strictly below the threshold,
            // so current 10 with threshold 10 passes.
            if ((ssdFlag || testedWithoutSsd(a.id)) && a.threshold != 0 &&
                a.current < a.threshold) {
                ++v.bad;
            }
        }
        // These raw counts are compared with the threshold itself, for hard disks only. For
        // example, threshold 36 with raw 40 gives caution.
        if ((a.id == 5 || a.id == 197 || a.id == 198) && a.raw != kRawAllOnes && a.threshold != 0 &&
            !ssdFlag) {
            v.known = true;
            if ((a.raw >> 32) != 0 || a.raw >= a.threshold) v.caution = 1;
        }
        applyLifeRule(attributeSet, noThresholdFlag, a, v);
    }
    // The loop's life, whether set by a rule or seeded from the table, is written back.
    life = v.life;

    // Bad outranks caution, caution outranks unknown, and only a known verdict with neither reads
    // as good.
    if (v.bad > 0) {
        health = kHealthBad;
    } else if (v.caution > 0) {
        health = kHealthCaution;
    } else if (!v.known) {
        health = kHealthUnknown;
    } else {
        health = kHealthGood;
    }
}

}  // namespace sealcore
