// The older library's SMART read of a drive-table entry: the device library's
// SMART table (reads, attribute sets, vendor tests, health), fed from the older
// entry and named from "Smart.def" beside the running program.
#pragma once

#include <cstdint>
#include <filesystem>

#include "device/smart/smart_attribute_table.h"
#include "table/device_table.h"

namespace glimora {

// What the reads, the choice of section and the health rules take of an entry.
sealcore::SmartDrive SmartDriveOf(const DeviceEntry& entry);

// "Smart.def" in the program folder.
std::filesystem::path SmartDefinitionPath();

// One read of one drive. The records (records[i]: id is the attribute number,
// description, threshold, current, worst, raw), errorText, health (status
// byte), temperature (signed, degrees Celsius), readOk (data valid), ssdFlag,
// noThresholdFlag (layout flag) and attributeSet (vendor number) are the
// base's; the reads, SelectAttributeSection, CheckHealth and the vendor tests
// too.
class SmartAttributeTable : public sealcore::SmartAttributeTable {
  public:
    // Wakes the drive with a read of its first sector, then reads ATA SMART
    // (routes 0, 1) or the NVMe health log (2, 3, 4, 6, 7, 8), chooses the
    // section and judges the health (also after a failed read). Fails, with
    // errorText set as well, when the description file is missing or the
    // read fails.
    platform::Status Load(const DeviceEntry& entry);

    // The records read, at most 255.
    int AttributeCount() const { return static_cast<int>(records.size()); }
    uint8_t HealthStatus() const { return health; }
    int16_t Temperature() const { return temperature; }
    // The NVMe log's available spare; -1 for ATA drives.
    int32_t AvailableSpare() const { return availableSpare_; }

  private:
    int32_t availableSpare_ = -1;
};

}  // namespace glimora
