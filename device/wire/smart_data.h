// SMART as the drive sends it: the ATA SMART data and thresholds sectors and
// the NVMe SMART / health information log, and their parsers into records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sealcore {

struct SmartAttribute {
    uint64_t raw = 0;        // 48-bit ATA raw field, or an NVMe value (low 64 bits)
    uint32_t threshold = 0;  // 0 when none
    uint8_t current = 0;
    uint8_t worst = 0;
    uint8_t id = 0;
    std::string description;  // UTF-8, at most kMaxDescriptionChars characters
};

inline constexpr size_t kSmartDataSize = 512;
inline constexpr size_t kSmartEntryCount = 30;
inline constexpr size_t kSmartEntrySize = 12;

// One entry of SMART READ DATA (attribute values) or READ THRESHOLDS: the
// same 12-byte slot, its bytes named by what each reply puts there.
struct AtaSmartEntry {
    uint8_t id;                   // 0: slot unused
    uint8_t flagsOrThreshold[2];  // data: status flags (u16); thresholds: byte 0 is the threshold
    uint8_t current;
    uint8_t worst;
    uint8_t raw[6];  // 48-bit little-endian
    uint8_t reserved;
};
static_assert(sizeof(AtaSmartEntry) == kSmartEntrySize);
static_assert(offsetof(AtaSmartEntry, current) == 3 && offsetof(AtaSmartEntry, raw) == 5);

// The 512-byte SMART data and thresholds sectors: a version word, then the entries.
struct AtaSmartSector {
    uint8_t version[2];
    AtaSmartEntry entries[kSmartEntryCount];
    uint8_t rest[kSmartDataSize - 2 - kSmartEntryCount * kSmartEntrySize];
};
static_assert(sizeof(AtaSmartSector) == kSmartDataSize);
static_assert(offsetof(AtaSmartSector, entries) == 2);
// SMART READ DATA: every entry with a non-zero id, in order.
std::vector<SmartAttribute> ParseAtaSmartData(const uint8_t data[kSmartDataSize]);
// SMART READ THRESHOLDS: each record gets the threshold listed for its id.
void ApplyAtaThresholds(const uint8_t data[kSmartDataSize], std::vector<SmartAttribute>& records);

// NVMe SMART / health information log (log page 2) as records 1-15.
struct NvmeHealthRecords {
    std::vector<SmartAttribute> records;
    int16_t temperature = 0;  // composite temperature in degrees Celsius
    int32_t availableSpare = 0;
};
inline constexpr size_t kNvmeHealthLogSize = 512;

// The SMART / health information log page, the fields read here. The
// counters are 128-bit little-endian; their low 64 bits are what a record holds.
struct NvmeHealthLog {
    uint8_t criticalWarning;
    uint8_t compositeTemperature[2];  // kelvin, little-endian
    uint8_t availableSpare;           // percent
    uint8_t availableSpareThreshold;  // percent
    uint8_t percentageUsed;
    uint8_t reserved6[26];
    uint8_t dataUnitsRead[16];
    uint8_t dataUnitsWritten[16];
    uint8_t hostReadCommands[16];
    uint8_t hostWriteCommands[16];
    uint8_t controllerBusyTime[16];
    uint8_t powerCycles[16];
    uint8_t powerOnHours[16];
    uint8_t unsafeShutdowns[16];
    uint8_t mediaErrors[16];
    uint8_t errorLogEntries[16];
    uint8_t rest[kNvmeHealthLogSize - 192];
};
static_assert(sizeof(NvmeHealthLog) == kNvmeHealthLogSize);
static_assert(offsetof(NvmeHealthLog, availableSpare) == 3);
static_assert(offsetof(NvmeHealthLog, dataUnitsRead) == 32);
static_assert(offsetof(NvmeHealthLog, errorLogEntries) == 176);
NvmeHealthRecords ParseNvmeHealthLog(const uint8_t log[kNvmeHealthLogSize]);

}  // namespace sealcore
