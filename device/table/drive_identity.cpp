#include "drive_identity.h"

#include "drive_commands.h"
#include "trace_log.h"

bool IsSameDrive(platform::StorageDevice* disk, const DeviceEntry& entry) {
    if (!disk || entry.serialNumber.empty()) return false;
    const DriveHandle handle{disk, disk, entry.commandPath, entry.controllerCode};
    const std::optional<std::string> serial = ReadDriveSerial(handle);
    if (!serial) {
        TraceLog(kTraceError, "Physcialdrive%d does not identify itself\n", entry.physicalNumber);
        return false;
    }
    if (*serial != entry.serialNumber) {
        TraceLog(kTraceError, "Physcialdrive%d is another drive now (serial %s, listed %s)\n",
                 entry.physicalNumber, serial->c_str(), entry.serialNumber.c_str());
        return false;
    }
    return true;
}
