#include "eject.h"

#include "device/discovery/enum_usb.h"
#include "device/report/device_errors.h"
#include "device/report/device_failure.h"

namespace sealcore {

platform::Status EjectOperation::Run(int physicalNumber) const {
    // Devices without a disk on their first unit carry -1 there; no number
    // below 0 names a drive.
    if (physicalNumber < 0) return platform::Status::failure(ENODEV);
    CEnumUSB usb;
    usb.Enumerate(true);
    for (const UsbDeviceNode& node : CEnumUSB::Devices()) {
        if (node.diskNumbers[0] != physicalNumber) continue;
        const platform::Status ejected = CEnumUSB::EjectByDiskNumber(node.ordinal, nullptr, false);
        if (!ejected) {
            return DeviceFailure(kEjectFailed, "Eject drive %d error, %s", physicalNumber,
                                 ejected.message.c_str());
        }
        return ejected;
    }
    return platform::Status::failure(ENODEV);
}

}  // namespace sealcore
