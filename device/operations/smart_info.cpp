#include "smart_info.h"

std::shared_ptr<SmartAttributeTable> SmartInfoOperation::Read(DeviceEntry& drive,
                                                              int languageId) const {
    auto table = std::make_shared<SmartAttributeTable>();
    if (!table->Load(drive, languageId)) return nullptr;
    drive.setHealth(table);
    return table;
}

std::shared_ptr<SmartAttributeTable> SmartInfoOperation::Reload(DeviceEntry& drive,
                                                                int languageId) const {
    const std::shared_ptr<SmartAttributeTable> kept = drive.health();
    if (!kept) return Read(drive, languageId);
    auto reloaded = std::make_shared<SmartAttributeTable>(*kept);
    const bool ok = reloaded->Load(drive, languageId);
    drive.setHealth(reloaded);
    return ok ? reloaded : nullptr;
}
