/*
 * Accessors of a drive entry and the conversion of the bridge's status block. Status and health
 * data sit behind the entry's mutex, and each read hands back a copy, so a reader never sees a
 * half-written status and keeps a health table alive even after setHealth replaces it.
 */
#include "device_table.h"

#include "device/wire/text_codec.h"

namespace sealcore {

bool DeviceEntry::addVolume(DriveVolume volume) {
    // Past kMaxVolumes, further volumes are refused rather than stored.
    if (volumes.size() >= kMaxVolumes) return false;
    volumes.push_back(std::move(volume));
    return true;
}

DriveStatus DeviceEntry::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

void DeviceEntry::setStatus(DriveStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = std::move(status);
}

std::shared_ptr<SmartAttributeTable> DeviceEntry::health() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return health_;
}

void DeviceEntry::setHealth(std::shared_ptr<SmartAttributeTable> table) {
    std::lock_guard<std::mutex> lock(mutex_);
    health_ = std::move(table);
}

DriveStatus StatusFromBlock(const DriveStatusBlock& block) {
    DriveStatus s;
    std::u16string name = StatusDeviceName(block);
    // The name is cut to kDeviceNameUnits UTF-16 units before conversion, so characters past that
    // width never reach deviceName.
    if (name.size() > kDeviceNameUnits) name.resize(kDeviceNameUnits);
    s.deviceName = Utf16ToUtf8(name);
    s.passwordSet = block.passwordSet;
    // Any nonzero lock state is stored as 1.
    s.locked = StatusLocked(block) ? 1 : 0;
    return s;
}

}  // namespace sealcore
