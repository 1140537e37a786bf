// The capacity and interface texts of the drive list: Windows-style short size
// texts, the capacity class, used-space percentages, and the interface name of
// a command route.
#pragma once

#include <cstdint>
#include <string>

namespace sealcore {

// The Windows short size text of a byte count (three significant digits, cut
// not rounded): "1023 bytes", "1.50 KB", "10.0 KB", "465 GB", "1.81 TB".
std::string ShortSizeText(uint64_t bytes);

// The list's size text: the short size text of bytes, except that a sector
// count of 0 or 1 reads "<sectors> Byte".
std::string FormatByteCount(uint64_t bytes, uint64_t sectors);

// Capacity class of a drive of sectorCount sectors of sectorSize bytes, by
// whole GiB: below 512 "512GB", below 1024 "1TB", below 2048 "2TB", else "4TB".
const char* CapacityClass(uint64_t sectorCount, uint32_t sectorSize);

// Used space of a volume in percent: 100 minus the truncated free share; 100
// for a volume of no size.
int VolumeUsedPercent(uint64_t totalSectors, uint64_t freeSectors);

// Used sectors as a truncated percentage of the drive's sectors; 0 for a
// drive that reports no sectors.
int DriveUsedPercent(uint64_t usedSectors, uint64_t driveSectors);

// a - b, or 0 when b is larger (sizes read at different moments may cross).
inline uint64_t SectorsBetween(uint64_t a, uint64_t b) {
    return a > b ? a - b : 0;
}

// How a drive is attached, as its route tells (transport/command_route.h).
enum class DriveInterface : uint8_t {
    Unknown,
    UsbAta,     // ATA behind a USB bridge
    SerialAta,  // ATA directly attached
    Nvme,       // NVMe through the storage stack or the "NvmeMini" miniport
    UsbNvme,    // NVMe behind a USB bridge
};

// The "Interface" text of a route and, for the USB route, its "Protocol".
struct InterfaceDescription {
    std::string interfaceText;
    std::string protocol;  // empty: no "Protocol" key
};
// forRefresh: the refresh names the USB route "USB" instead of its speed text.
InterfaceDescription DescribeInterface(DriveInterface attachment, const std::string& usbSpeedText,
                                       bool forRefresh);

}  // namespace sealcore
