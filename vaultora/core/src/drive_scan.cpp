/*
 * Builds the list of product drives the tool can work with. Each USB device from ListUsbDevices
 * that carries a disk and has a product USB id gets a fresh ItemData; its session is opened, the
 * status and IDENTIFY are read, the capacity is read, and only a drive that passes every step is
 * added to the result. A drive that fails is traced with its reason and passed over. When
 * SecureChannelMask cannot be loaded, the drive is not examined and the missing entry is named in
 * missingKeys.
 */
#include "vaultora/drive_scan.h"

#include <cerrno>

#include "bytes/utf16.h"
#include "device/bridge/bridge_keys.h"
#include "device/discovery/drive_volumes.h"
#include "device/wire/product_identity.h"
#include "device/wire/text_codec.h"
#include "vaultora/tool_session.h"
#include "vaultora/vendor_transport.h"

namespace vaultora {
namespace {

// Gives the first non-negative disk number, or -1 when there is none, which Scan takes as a device
// without a disk. For example, diskNumbers {-1, 3} gives 3.
int DiskNumberOf(const sealcore::UsbDeviceNode& node) {
    for (int number : node.diskNumbers) {
        if (number >= 0) return number;
    }
    return -1;
}

// Opens the record's session and fills it from the drive; a failure drops
// the drive and says why.
platform::Status Examine(ItemData& record, const sealcore::UsbDeviceNode& node, int number) {
    auto disk = platform::openDisk(number, platform::Access::ReadWrite);
    if (!disk) return disk.status;
    // Open comes before the status and IDENTIFY: it checks that the bridge is ours and sets the
    // firmware flag, so a foreign bridge stops here.
    if (platform::Status s = record.session.Open(number); !s) return s;
    sealcore::DriveStatusBlock status{};
    if (platform::Status s = record.session.ReadStatus(disk.value.get(), &status); !s) return s;
    std::string model, serial, firmware;
    if (platform::Status s = record.session.Identify(&model, &serial, &firmware); !s) return s;
    // Matching USB ids are not enough: a serial or firmware text without the product prefixes
    // drops the drive with ENODEV.
    if (!sealcore::HasProductPrefixes(serial, firmware)) {
        return platform::Status::failure(ENODEV, "its serial number or firmware is no product's");
    }
    // A second handle from the session, used only for READ CAPACITY(10), which yields the drive's
    // sector count.
    auto second = record.session.OpenDrive();
    if (!second) return second.status;
    uint64_t sectors = 0;
    if (platform::Status s = sealcore::ScsiReadCapacity10(second.value.get(), &sectors, nullptr);
        !s)
        return s;

    record.modelType = node.productId == sealcore::kSecondEditionProductId ? 1 : 0;
    record.model = sealcore::AnsiToWide(model);
    record.serial = sealcore::AnsiToWide(serial);
    record.sectorCount = sectors;
    // Cut to 16 UTF-16 units, the most a name can hold when CommitName sends it.
    std::u16string name = sealcore::StatusDeviceName(status).substr(0, 16);
    // Lone surrogates become U+FFFD.
    record.name = sealcore::AnsiToWide(bytes::utf8FromUtf16(name));
    record.encrypted = status.passwordSet == 1 ? 1 : 0;
    record.locked = sealcore::StatusLocked(status) ? 1 : 0;
    record.driveNumber = number;
    // From here on, commands that change the drive check against this serial through
    // OpenSameDrive; it comes from the same parser those checks use.
    record.session.ExpectSerial(serial);
    record.dataRoot = sealcore::FirstVolumeRoot(node.volumes);
    record.cdromRoot = sealcore::FirstCdRomRoot(node.volumes);
    return platform::Status::success();
}

}  // namespace

ScanResult SessionDriveScan::Scan() {
    ScanResult result;
    for (const sealcore::UsbDeviceNode& node : ListUsbDevices()) {
        const int number = DiskNumberOf(node);
        if (number < 0 || !sealcore::IsProductUsbId(node.vendorId, node.productId)) continue;
        // Without the mask nothing can be said to the drive: say which entry is missing.
        if (!sealcore::LoadSecureChannelMask()) {
            result.missingKeys = "SecureChannelMask";
            continue;
        }
        auto record = std::make_shared<ItemData>(wait_);
        if (platform::Status s = Examine(*record, node, number); !s) {
            TraceRefusal("the scan passes over", number, s);
            continue;
        }
        result.drives.push_back(std::move(record));
    }
    return result;
}

}  // namespace vaultora
