/*
 * Checks that the disk now open for a listed drive is still that drive. It reads the identify data
 * over the entry's command path and compares the serial found there with the listed serial.
 */
#include "drive_identity.h"

#include <vector>

#include "device_utils.h"
#include "drive_commands.h"
#include "trace_log.h"

namespace {

constexpr size_t kAtaIdentifySize = 512;

}  // namespace

bool IsSameDrive(platform::StorageDevice* disk, const DeviceEntry& entry) {
    // An entry with no listed serial can never match, so it is refused before any command is sent.
    if (!disk || entry.serialNumber.empty()) return false;
    const DriveHandle handle{disk, disk, entry.commandPath, entry.controllerCode};
    // Only the SAT and direct ATA paths use the ATA identify size and layout; every other command
    // path is read as NVMe.
    const bool ata = entry.commandPath == kPathSat || entry.commandPath == kPathAtaDirect;
    std::vector<uint8_t> id(ata ? kAtaIdentifySize : kNvmeIdentifySize);
    // ATA: words 10-19, byte-swapped; NVMe Identify Controller: bytes 4-23.
    if (!IdentifyDevice(handle, id.data(), ata ? 0 : 1, 0)) {
        TraceLog(kTraceError, "Physcialdrive%d does not identify itself\n", entry.physicalNumber);
        return false;
    }
    const std::string serial =
        ata ? TrimAtaString(id.data() + 20, 20, true) : TrimAtaString(id.data() + 4, 20, false);
    if (serial != entry.serialNumber) {
        TraceLog(kTraceError, "Physcialdrive%d is another drive now (serial %s, listed %s)\n",
                 entry.physicalNumber, serial.c_str(), entry.serialNumber.c_str());
        return false;
    }
    return true;
}
