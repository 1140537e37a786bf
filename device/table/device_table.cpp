#include "device_table.h"

#include "device/wire/text_codec.h"

namespace sealcore {

bool DeviceEntry::addVolume(DriveVolume volume) {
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

std::shared_ptr<DeviceEntry> DeviceTable::at(int slot) const {
    if (slot < 0 || slot >= kSlots) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_[static_cast<size_t>(slot)];
}

DeviceTable::Slots DeviceTable::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_;
}

int DeviceTable::findByNumber(int physicalNumber) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < kSlots; ++i) {
        const auto& e = slots_[static_cast<size_t>(i)];
        if (e && e->physicalNumber == physicalNumber) return i;
    }
    return -1;
}

int DeviceTable::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& e : slots_) n += e ? 1 : 0;
    return n;
}

void DeviceTable::replace(Slots slots) {
    Slots old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old.swap(slots_);
        slots_ = std::move(slots);
    }
    // old entries are released here, outside the lock
}

void DeviceTable::fill(const std::vector<std::shared_ptr<DeviceEntry>>& entries) {
    Slots slots;
    for (size_t i = 0; i < entries.size() && i < slots.size(); ++i) slots[i] = entries[i];
    replace(std::move(slots));
}

void DeviceTable::Clear() {
    replace(Slots{});
}

DriveStatus StatusFromBlock(const DriveStatusBlock& block) {
    DriveStatus s;
    std::u16string name = StatusDeviceName(block);
    if (name.size() > kDeviceNameUnits) name.resize(kDeviceNameUnits);
    s.deviceName = Utf16ToUtf8(name);
    s.passwordSet = block.passwordSet;
    s.locked = StatusLocked(block) ? 1 : 0;
    return s;
}

}  // namespace sealcore
