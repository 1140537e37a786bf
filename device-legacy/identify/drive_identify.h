// How the older library learns what a disk is: the bridge a USB disk sits
// behind (from its INQUIRY answer), then ATA IDENTIFY DEVICE or NVMe Identify
// Controller on the route that answers, written into the disk's table entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "commands/sata_identify.h"
#include "device/transport/drive_commands.h"
#include "platform/storage.h"
#include "table/device_table.h"

namespace glimora {

// The word a model text of the brand holds, as a blank-separated token.
inline constexpr const char* kBrandWord = "Tamrin";

// An open disk and the handle its commands take. Reopening the disk puts the
// new device into both handle words; the route and controller code stay.
struct DriveAccess {
    std::unique_ptr<platform::StorageDevice> device;
    sealcore::DriveHandle handle;

    void Reopen(std::unique_ptr<platform::StorageDevice> opened);
    void Close() { Reopen(nullptr); }
};

// The route a standard INQUIRY answer (at least 38 bytes) points to: 4 for a
// bridge with 0xA1 NVMe CDBs, 8 for a Realtek-type bridge or one of the
// brand's USB drives, 7 for a bridge with 0xEA/0xEB CDBs, else 0.
uint8_t BridgeTypeFromInquiry(const uint8_t* inquiry, size_t length);
// INQUIRY (64 bytes, 4 tries) and the route it points to; 0 when it fails.
uint8_t DetectBridgeType(sealcore::DeviceHandle device);

// IdentifySataDisk (commands/sata_identify.h) on the opened disk's handle.
platform::Status IdentifySataDisk(DriveAccess& drive, DeviceEntry& entry);
// NVMe Identify Controller on the handle's route, then routes 7 and 8, then
// (the disk opened again by the entry's path) 3 and 4. The size comes from
// the disk; on routes 2 and 3 the link texts from the PCIe link of the
// controller named by instance.
platform::Status IdentifyNvmeDisk(DriveAccess& drive, DeviceEntry& entry,
                                  const std::string& instance);
// Identification by the entry's route (0 and 1 ATA unless the bridge is an
// NVMe one, 2 NVMe, 6 NVMe then ATA); other routes send nothing and succeed.
platform::Status IdentifyDisk(DriveAccess& drive, DeviceEntry& entry, const std::string& instance);

// Opens a disk by the path the disk list gives it (its node, or the USB
// device it sits behind) for reading and writing; null when none matches.
std::unique_ptr<platform::StorageDevice> OpenDevicePath(const std::wstring& path);

}  // namespace glimora
