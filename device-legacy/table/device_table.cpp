#include "table/device_table.h"

namespace glimora {

bool DeviceEntry::AddVolume(VolumeRecord volume) {
    for (auto& slot : volumes) {
        if (!slot) {
            slot = std::make_unique<VolumeRecord>(std::move(volume));
            return true;
        }
    }
    return false;
}

int DeviceEntry::VolumeCount() const {
    int n = 0;
    for (const auto& v : volumes) n += v ? 1 : 0;
    return n;
}

sealcore::DriveHandle DeviceEntry::Handle(sealcore::DeviceHandle device) const {
    sealcore::DriveHandle h;
    h.device = device;
    h.second = device;
    h.commandPath = commandPath;
    h.controllerCode = controllerCode;
    return h;
}

void DeviceTable::Clear() {
    for (auto& slot : slots_) slot.reset();
}

DeviceEntry* DeviceTable::At(int slot) const {
    if (slot < 0 || slot >= kSlots) return nullptr;
    return slots_[size_t(slot)].get();
}

bool DeviceTable::Append(std::unique_ptr<DeviceEntry> entry) {
    for (auto& slot : slots_) {
        if (!slot) {
            slot = std::move(entry);
            return true;
        }
    }
    return false;
}

int DeviceTable::FindByNumber(int physicalNumber) const {
    for (int i = 0; i < kSlots; ++i) {
        if (slots_[size_t(i)] && slots_[size_t(i)]->physicalNumber == physicalNumber) return i;
    }
    return -1;
}

int DeviceTable::Count() const {
    int n = 0;
    for (const auto& slot : slots_) n += slot ? 1 : 0;
    return n;
}

}  // namespace glimora
