#include "eject.h"

#include "device_errors.h"
#include "enum_usb.h"

std::optional<int> EjectOperation::Run(int physicalNumber) const {
    // Devices without a disk on their first unit carry -1 there; no number
    // below 0 names a drive.
    if (physicalNumber < 0) return std::nullopt;
    CEnumUSB usb;
    usb.Enumerate(true);
    for (const UsbDeviceNode& node : CEnumUSB::Devices()) {
        if (node.diskNumbers[0] != physicalNumber) continue;
        const bool ejected = CEnumUSB::EjectByDiskNumber(node.ordinal, nullptr, false);
        return ejected ? kDeviceOk : kEjectFailed;
    }
    return std::nullopt;
}
