// The drives the library works on: at most 16 accepted drives, refilled at every
// drive-list read. Entries are shared: an operation that took an entry keeps it
// alive even when a refill replaces the table meanwhile.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/table/drive_slots.h"
#include "device/wire/bridge_blocks.h"

namespace sealcore {

class CPrivateCmd;
class SmartAttributeTable;

// One volume of an accepted drive.
struct DriveVolume {
    std::string root;        // mount point ending with '/'; the "letter" callers see
    std::string fileSystem;  // as the volume reports it, at most 7 characters
    uint32_t bytesPerSector = 512;
    uint64_t totalSectors = 0;
    uint64_t freeSectors = 0;
    bool systemVolume = false;
};

// What the bridge's status block last said; rewritten by the list and status reads.
struct DriveStatus {
    std::string deviceName;  // the drive's user name, UTF-8
    uint32_t passwordSet = 0;
    uint32_t locked = 0;
};

// What the drive's status block says, the name read as at most 16 UTF-16
// units (the field holds 18, the drive's names hold 16).
inline constexpr size_t kDeviceNameUnits = 16;
DriveStatus StatusFromBlock(const DriveStatusBlock& block);

// One accepted drive. Identity fields are written once while the entry is built
// (before it is put into a table) and read freely afterwards; the status and
// the stored health data change later and go through the accessors.
struct DeviceEntry {
    static constexpr size_t kMaxVolumes = 32;

    uint32_t valid = 0;
    int physicalNumber = -1;
    std::string firmwareVersion;       // IDENTIFY, 8 characters
    std::string serialNumber;          // IDENTIFY, up to 20 characters
    std::string model;                 // IDENTIFY, up to 40 characters
    uint64_t sectorCount = 0;          // IDENTIFY words 100-103
    std::vector<DriveVolume> volumes;  // at most kMaxVolumes
    std::shared_ptr<CPrivateCmd> vendorCommands;
    uint8_t controllerCode = 0;
    uint8_t commandPath = 0;
    std::string devicePath;  // storage port path, empty when none matched
    bool systemVolume = false;
    uint32_t smartEnabled = 0;
    uint8_t secondFamily = 0;
    std::string bridgeFirmwareVersion;  // 8 characters
    std::string usbSpeedText;           // "USB3.2 Gen2x1"
    std::string usbManufacturer;

    // Adds a volume unless the entry already holds kMaxVolumes.
    bool addVolume(DriveVolume volume);

    DriveStatus status() const;
    void setStatus(DriveStatus status);
    std::shared_ptr<SmartAttributeTable> health() const;
    void setHealth(std::shared_ptr<SmartAttributeTable> table);

  private:
    mutable std::mutex mutex_;
    DriveStatus status_;
    std::shared_ptr<SmartAttributeTable> health_;
};

class DeviceTable : public SlotTable<DeviceEntry> {};
using DriveSelection = SlotSelection<DeviceEntry>;

}  // namespace sealcore
