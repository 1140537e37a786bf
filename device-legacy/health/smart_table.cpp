#include "health/smart_table.h"

#include "commands/first_sector.h"
#include "device/transport/command_route.h"
#include "platform/paths.h"

namespace glimora {

sealcore::SmartDrive SmartDriveOf(const DeviceEntry& entry) {
    sealcore::SmartDrive d;
    d.physicalNumber = entry.physicalNumber;
    d.model = entry.model;
    d.commandPath = entry.commandPath;
    d.controllerCode = entry.controllerCode;
    d.valid = static_cast<uint32_t>(entry.valid);
    d.smartEnabled = static_cast<uint32_t>(entry.smartEnabled);
    d.secondFamily = entry.itsController;
    return d;
}

std::filesystem::path SmartDefinitionPath() {
    return platform::programFolder() / "Smart.def";
}

platform::Status SmartAttributeTable::Load(const DeviceEntry& entry) {
    // Every read is judged on its own: a table read before keeps no valid flag.
    readOk = false;
    availableSpare_ = -1;
    const std::filesystem::path file = SmartDefinitionPath();
    std::error_code ec;
    // Without the file the base fails before touching the drive, so no wake-up either.
    if (std::filesystem::is_regular_file(file, ec)) ReadFirstSector(entry.physicalNumber);
    platform::Status read = sealcore::SmartAttributeTable::Load(SmartDriveOf(entry), file);
    if (read && sealcore::RouteFor(entry.commandPath).carriesNvme()) availableSpare_ = life;
    return read;
}

}  // namespace glimora
