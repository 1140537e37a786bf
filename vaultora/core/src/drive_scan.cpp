#include "drive_scan.h"

#include "bridge_keys.h"
#include "bytes/utf16.h"
#include "product_identity.h"
#include "text_codec.h"
#include "vendor_transport.h"

namespace vaultora {
namespace {

int DiskNumberOf(const UsbDeviceNode& node) {
    for (int number : node.diskNumbers) {
        if (number >= 0) return number;
    }
    return -1;
}

// Opens the record's session and fills it from the drive; false drops the drive.
bool Examine(ItemData& record, const UsbDeviceNode& node, int number) {
    auto disk = OpenPhysicalDrive(number);
    if (!disk || !record.session.Open(number)) return false;
    DriveStatusBlock status{};
    if (!record.session.ReadStatus(disk.get(), &status)) return false;
    std::string model, serial, firmware;
    if (!record.session.Identify(&model, &serial, &firmware)) return false;
    if (!HasProductPrefixes(serial, firmware)) return false;
    auto second = record.session.OpenDrive();
    uint64_t sectors = 0;
    if (!second || !ScsiReadCapacity10(second.get(), &sectors, nullptr)) return false;

    record.modelType = node.productId == kSecondEditionProductId ? 1 : 0;
    record.model = AnsiToWide(model);
    record.serial = AnsiToWide(serial);
    record.sectorCount = sectors;
    std::u16string name = StatusDeviceName(status).substr(0, 16);
    // Lone surrogates become U+FFFD.
    record.name = AnsiToWide(bytes::utf8FromUtf16(name));
    record.encrypted = status.passwordSet == 1 ? 1 : 0;
    record.locked = StatusLocked(status) ? 1 : 0;
    record.driveNumber = number;
    record.session.ExpectSerial(serial);
    // Mounted volumes only; the last of each kind wins.
    for (const UsbVolumeNode& volume : node.volumes) {
        if (volume.root.empty()) continue;
        if (volume.driveType == kDriveCdRom) {
            record.cdromRoot = volume.root;
        } else if (volume.driveType == kDriveRemovable || volume.driveType == kDriveFixed) {
            record.dataRoot = volume.root;
        }
    }
    return true;
}

}  // namespace

ScanResult SessionDriveScan::Scan() {
    ScanResult result;
    for (const UsbDeviceNode& node : ListUsbDevices()) {
        const int number = DiskNumberOf(node);
        if (number < 0 || !IsProductUsbId(node.vendorId, node.productId)) continue;
        // Without the mask nothing can be said to the drive: say which entry is missing.
        if (!LoadSecureChannelMask()) {
            result.missingKeys = "SecureChannelMask";
            continue;
        }
        auto record = std::make_shared<ItemData>(wait_);
        if (Examine(*record, node, number)) result.drives.push_back(std::move(record));
    }
    return result;
}

}  // namespace vaultora
