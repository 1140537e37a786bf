/*
 * Asks an opened disk for its serial number over the command path and controller code that a table
 * entry records, and matches it against the serial the entry lists. A failed read or a different
 * serial is traced with the entry's drive number and answered false.
 */
#include "drive_identity.h"

#include "device/report/trace_log.h"
#include "device/transport/drive_commands.h"

namespace sealcore {

bool IsSameDrive(platform::StorageDevice* disk, const DeviceEntry& entry) {
    if (!disk || entry.serialNumber.empty()) return false;
    const DriveHandle handle{disk, disk, entry.commandPath, entry.controllerCode};
    const platform::Result<std::string> serial = ReadDriveSerial(handle);
    if (!serial) {
        TraceLog(kTraceError, "Physcialdrive%d does not identify itself: %s\n",
                 entry.physicalNumber, serial.status.message.c_str());
        return false;
    }
    if (serial.value != entry.serialNumber) {
        TraceLog(kTraceError, "Physcialdrive%d is another drive now (serial %s, listed %s)\n",
                 entry.physicalNumber, serial.value.c_str(), entry.serialNumber.c_str());
        return false;
    }
    return true;
}

}  // namespace sealcore
