/*
 * Loads SMART into a new table object each time and swaps it onto the entry, so tables already
 * handed out stay as they were.
 */
#include "smart_info.h"

namespace sealcore {

SmartTableRead SmartInfoOperation::Read(DeviceEntry& drive, int languageId) const {
    auto table = std::make_shared<SmartAttributeTable>();
    if (platform::Status s = table->Load(drive, languageId); !s)
        return SmartTableRead::failure(std::move(s));
    drive.setHealth(table);
    return SmartTableRead::of(std::move(table));
}

SmartTableRead SmartInfoOperation::Reload(DeviceEntry& drive, int languageId) const {
    const std::shared_ptr<SmartAttributeTable> kept = drive.health();
    if (!kept) return Read(drive, languageId);
    // The copy carries the kept table's state into the load; it replaces the kept table even when
    // the load fails.
    auto reloaded = std::make_shared<SmartAttributeTable>(*kept);
    platform::Status s = reloaded->Load(drive, languageId);
    drive.setHealth(reloaded);
    if (!s) return SmartTableRead::failure(std::move(s));
    return SmartTableRead::of(std::move(reloaded));
}

}  // namespace sealcore
