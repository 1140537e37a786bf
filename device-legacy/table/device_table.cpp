/*
 * Fills the entry's volume slots first-free, counts the held ones, and builds a drive handle.
 */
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
    // Every slot is checked, so the count holds even when a held slot follows an empty one.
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

}  // namespace glimora
