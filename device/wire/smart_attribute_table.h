// One drive's SMART records as last read (ATA attributes and thresholds, or the
// NVMe health log as numbered records), the attribute set they were judged by,
// their descriptions, and the health verdict with temperature and life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/status.h"

struct DeviceEntry;

struct SmartAttribute {
    uint64_t raw = 0;        // 48-bit ATA raw field, or an NVMe value (low 64 bits)
    uint32_t threshold = 0;  // 0 when none
    uint8_t current = 0;
    uint8_t worst = 0;
    uint8_t id = 0;
    std::string description;  // UTF-8, at most kMaxDescriptionChars characters
};

enum SmartHealth : uint8_t {
    kHealthUnknown = 0,
    kHealthGood = 1,
    kHealthCaution = 2,
    kHealthBad = 3,
};

// What the reader and the rules use of the drive's entry. A copy, so a table
// stored in its entry holds no reference back to it.
struct SmartDrive {
    int physicalNumber = -1;
    std::string model;
    uint8_t commandPath = 0;
    uint8_t controllerCode = 0;
    uint32_t valid = 0;
    uint32_t smartEnabled = 0;
    uint8_t secondFamily = 0;

    static SmartDrive of(const ::DeviceEntry& entry);
};

// An attribute set: the description-file section, its number, the flags that
// choosing it sets, and the text of an attribute the section lacks.
struct SmartAttributeSet {
    const char* section;
    uint16_t number;
    bool ssd;
    bool noThreshold;
    const char* defaultDescription;
};

// The sets by section name; nullptr for an unknown name.
const SmartAttributeSet* FindSmartAttributeSet(const char* section);

class SmartAttributeTable {
  public:
    static constexpr size_t kMaxRecords = 255;
    static constexpr size_t kMaxDescriptionChars = 127;

    // Reads SMART of the drive, chooses the attribute set, fills the
    // descriptions from the description file of the language and judges the
    // health. True on success; on failure errorText says why.
    bool Load(const ::DeviceEntry& entry, int languageId);
    bool Load(const SmartDrive& drive, int languageId);
    // The same with the description file named by the caller.
    bool Load(const SmartDrive& drive, const std::filesystem::path& descriptionFile);

    // Each read answers why it failed; Load keeps that in errorText/lastError.
    platform::Status ReadAtaSmart();
    platform::Status ReadNvmeSmartLog();

    // Chooses the attribute set (first match wins) and fills every record's
    // description from descriptionFile.
    void SelectAttributeSection();
    // The set the choice lands on, without touching the records' descriptions.
    const SmartAttributeSet& ChooseAttributeSet();
    // Sets health, and temperature and life where the rules say so.
    void CheckHealth();

    bool IsGeneralSsd() const;
    bool IsMtron() const;
    bool IsJMicron60x() const;
    bool IsJMicron61x() const;
    bool IsIndlinx() const;
    bool IsIntel() const;
    bool IsSamsung() const;
    bool IsMicronMU02() const;
    bool IsMicron() const;
    bool IsSandForce() const;
    bool IsOcz() const;
    bool IsOczVector() const;
    bool IsPlextor() const;
    bool IsSanDisk() const;
    bool IsKingston() const;
    bool IsSmi() const;
    bool IsPhison() const;
    bool IsMaxio() const;

    std::vector<SmartAttribute> records;  // in the order read, at most kMaxRecords
    std::string errorText;                // why the last read failed
    int lastError = 0;                    // system error of the last failure, 0 when none
    uint8_t health = kHealthUnknown;
    int32_t life = -1;
    int16_t temperature = -1;
    bool readOk = false;
    std::filesystem::path descriptionFile;
    SmartDrive drive;
    bool ssdFlag = false;
    bool noThresholdFlag = false;
    uint16_t attributeSet = 0;
    std::string section;  // section name of the chosen set

  private:
    // True when the first records have exactly these ids, in this order.
    bool beginsWithIds(std::initializer_list<uint8_t> ids) const;
};

// Routes 2, 3, 4, 6, 7 and 8: the drive answers the NVMe health log.
bool IsNvmeCommandPath(uint8_t commandPath);

// The description file of a language id: 1033 "Smart.def", 2052 "Smart_CN.def",
// 1028 "Smart_traditional_CN.def", any other "Smart.def".
const char* SmartDescriptionFileName(int languageId);
// plugins/<file> beside the running program.
std::filesystem::path SmartDescriptionPath(int languageId);

// Layouts of the replies, pure.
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
