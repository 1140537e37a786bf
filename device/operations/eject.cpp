// removeUsbDisk: ejects the USB device that holds a drive, given its number.
#include "device_errors.h"
#include "device_result.h"
#include "disk_magican.h"
#include "enum_usb.h"

std::string DiskMagican::removeUsbDisk(int physicalNumber) {
    // Devices without a disk on their first unit carry -1 there; no number
    // below 0 names a drive.
    if (physicalNumber < 0) return NullResult();
    CEnumUSB usb;
    usb.Enumerate(true);
    for (const UsbDeviceNode& node : CEnumUSB::Devices()) {
        if (node.diskNumbers[0] != physicalNumber) continue;
        const bool ejected = CEnumUSB::EjectByDiskNumber(node.ordinal, nullptr, false);
        return ErrorCodeResult(ejected ? kDeviceOk : kEjectFailed);
    }
    return NullResult();
}
