/*
 * Tracks the selected drive as a slot index plus that drive's number and serial, all guarded by
 * one mutex. select fills them from a table snapshot, and repoint finds the same drive again after
 * a refill. entry hands out the slot's entry only while that slot still holds the drive.
 */
#include "drive_selection.h"

namespace sealcore {

bool DriveSelection::select(const DeviceTable& table, int physicalNumber,
                            const std::function<bool(const DeviceEntry&)>& open) {
    const auto slots = table.snapshot();
    for (int i = 0; i < DeviceTable::kSlots; ++i) {
        const auto& e = slots[static_cast<size_t>(i)];
        if (!e || e->physicalNumber != physicalNumber) continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            index_ = i;
            physicalNumber_ = e->physicalNumber;
            serialNumber_ = e->serialNumber;
        }
        if (open(*e)) return true;
    }
    return false;
}

void DriveSelection::repoint(const DeviceTable& table) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index_ < 0) return;
    const auto slots = table.snapshot();
    for (int i = 0; i < DeviceTable::kSlots; ++i) {
        const auto& e = slots[static_cast<size_t>(i)];
        if (e && e->physicalNumber == physicalNumber_ && e->serialNumber == serialNumber_) {
            index_ = i;
            return;
        }
    }
    index_ = -1;
    physicalNumber_ = -1;
    serialNumber_.clear();
}

void DriveSelection::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    index_ = -1;
    physicalNumber_ = -1;
    serialNumber_.clear();
}

std::shared_ptr<DeviceEntry> DriveSelection::entry(const DeviceTable& table) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto e = table.at(index_);
    if (!e || e->physicalNumber != physicalNumber_ || e->serialNumber != serialNumber_) {
        return nullptr;
    }
    return e;
}

int DriveSelection::index() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_;
}

}  // namespace sealcore
