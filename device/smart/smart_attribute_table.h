// One drive's SMART records as last read (ATA attributes and thresholds, or the
// NVMe health log as numbered records), the attribute set they were judged by,
// their descriptions, and the health verdict with temperature and life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "device/wire/smart_data.h"
#include "platform/profile.h"
#include "platform/status.h"

namespace platform {
class StorageDevice;
}

namespace sealcore {

struct DeviceEntry;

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

    static SmartDrive of(const sealcore::DeviceEntry& entry);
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

// A description file as a drive list reads it: looked up once, and each
// section read at its first ask, for the tables of all the list's drives.
class SmartDescriptionFile {
  public:
    explicit SmartDescriptionFile(std::filesystem::path file);
    const std::filesystem::path& path() const { return file_; }
    bool exists() const { return exists_; }  // a regular file when looked up
    // The section's key lines (platform::profile::sectionEntries).
    const std::vector<platform::profile::Entry>& section(const std::string& name) const;

  private:
    std::filesystem::path file_;
    bool exists_ = false;
    mutable std::map<std::string, std::vector<platform::profile::Entry>> sections_;
};

class SmartAttributeTable {
  public:
    static constexpr size_t kMaxRecords = 255;
    static constexpr size_t kMaxDescriptionChars = 127;

    // Reads SMART of the drive, chooses the attribute set, fills the
    // descriptions from the description file of the language and judges the
    // health. A failure carries the system error and why; the table keeps
    // them as well (errorText, lastError), as its record of the last read.
    platform::Status Load(const sealcore::DeviceEntry& entry, int languageId);
    platform::Status Load(const SmartDrive& drive, int languageId);
    // The same with the description file named by the caller; a caller that
    // holds the drive open passes its disk, else the read opens the drive.
    platform::Status Load(const SmartDrive& drive, const std::filesystem::path& descriptionFile,
                          platform::StorageDevice* openDisk = nullptr);
    // The same with the description file looked up by the caller (once for
    // the drives of one list).
    platform::Status Load(const SmartDrive& drive, const SmartDescriptionFile& descriptions,
                          platform::StorageDevice* openDisk = nullptr);

    // Each read answers why it failed; on openDisk, or on the drive opened now.
    platform::Status ReadAtaSmart(platform::StorageDevice* openDisk = nullptr);
    platform::Status ReadNvmeSmartLog(platform::StorageDevice* openDisk = nullptr);

    // Chooses the attribute set (first match wins) and fills every record's
    // description from descriptionFile.
    void SelectAttributeSection();
    void SelectAttributeSection(const SmartDescriptionFile& descriptions);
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

// The description file of a language id: 1033 "Smart.def", 2052 "Smart_CN.def",
// 1028 "Smart_traditional_CN.def", any other "Smart.def".
const char* SmartDescriptionFileName(int languageId);
// plugins/<file> beside the running program.
std::filesystem::path SmartDescriptionPath(int languageId);

}  // namespace sealcore
