/*
 * Decides whether a disk is one of the product's bridge drives and keeps what that decision
 * learns: the link and manufacturer texts from the USB walk, the bridge's firmware information,
 * and a session opened on the disk. IsRightDevice runs its tests in order, starting with the USB
 * check, and writes the entry's fields only once the session has opened. The firmware text stored
 * by SetDriveFirmware is what updateFirmware hands to the bridge update.
 */
#include "private_cmd_2320.h"

#include <algorithm>
#include <cstring>

#include "bridge_commands.h"
#include "bridge_firmware.h"
#include "bridge_keys.h"
#include "device/discovery/enum_usb.h"
#include "device/report/trace_log.h"
#include "device/table/device_table.h"
#include "device/wire/fixed_text.h"
#include "device/wire/product_identity.h"
#include "device/wire/text_codec.h"

namespace sealcore {

CPrivateCMD2320::CPrivateCMD2320() = default;

CPrivateCMD2320::~CPrivateCMD2320() = default;

void CPrivateCMD2320::SetDriveFirmware(std::string_view version) {
    // Zeroing first and copying at most 8 bytes into the 10-byte array keeps a zero after the
    // text: "ABC" leaves bytes 3 to 9 zero, and a 12-character version keeps only its first 8.
    driveFirmware_.fill(0);
    std::memcpy(driveFirmware_.data(), version.data(), std::min<size_t>(version.size(), 8));
}

std::string CPrivateCMD2320::DriveFirmware() const {
    // strnlen stops at the first zero or after 8 bytes, so an embedded zero ends the text there.
    return std::string(driveFirmware_.data(), strnlen(driveFirmware_.data(), 8));
}

uint8_t CPrivateCMD2320::updateFirmware(DriveHandle drive, std::wstring packagePath, std::string,
                                        ProgressCallback progress, int) {
    // The stored firmware text and drive.device are used, not the passed firmware and number; the
    // path is turned from wide to narrow text first.
    return UpdateBridgeFirmware(drive.device, WideToAnsi(packagePath), DriveFirmware(), progress);
}

const char* CPrivateCMD2320::UsbVersionText(uint16_t bcdUsb) {
    switch (bcdUsb) {
        case 0x0100:
        case 0x0110:
            return "USB1.0";
        case 0x0200:
            return "USB1.1";
        case 0x0210:
            return "USB2.0";
        case 0x0300:
            return "USB3.0";
        case 0x0310:
            return "USB3.1";
        case 0x0320:
            return "USB3.2";
    }
    return "";
}

bool CPrivateCMD2320::UsbSpeedText(int physicalNumber, const platform::UsbTopology* topology) {
    // A fresh enumerator: constructing it empties the process-wide USB list, which the walk below
    // refills.
    CEnumUSB usb;
    if (topology) {
        usb.EnumerateTopology(*topology, true);
    } else {
        usb.Enumerate(true);
    }
    // The first USB device that lists this disk number among its units decides; when none does,
    // both texts stay as they were and the answer is false.
    for (const UsbDeviceNode& node : CEnumUSB::Devices()) {
        const auto& numbers = node.diskNumbers;
        if (std::find(numbers.begin(), numbers.end(), physicalNumber) == numbers.end()) continue;
        linkText_ = FixedText(UsbVersionText(node.usbVersion), kLinkTextBytes);
        usbDeviceText_ = FixedText(node.manufacturer, kUsbDeviceTextBytes);
        return IsProductUsbId(node.vendorId, node.productId);
    }
    return false;
}

bool CPrivateCMD2320::IsRightDevice(const std::shared_ptr<platform::StorageDevice>& drive,
                                    DeviceEntry& entry, const platform::UsbTopology* topology) {
    if (!UsbSpeedText(entry.physicalNumber, topology)) return false;

    // Without the proof constants the drive cannot be spoken to; say which
    // entries are missing (names only) so a user can supply them.
    const std::string missing = MissingBridgeKeys();
    if (!missing.empty()) {
        TraceLog(kTraceError,
                 "Physcialdrive%d: the keys settings file lacks %s; the drive is not listed.\n",
                 entry.physicalNumber, missing.c_str());
        SayWhyNoDriveIsRecognised();
        return false;
    }

    BridgeInfoBlock info{};
    if (!drive || !ReadBridgeInfo(drive.get(), kBridgeInfoFirmware, info)) {
        TraceLog(kTraceError, "Error:Get firmware information error.");
        return false;
    }
    // Appends to the link text that UsbSpeedText set earlier in this call, so the order of the two
    // matters; the result is cut to the field width again.
    linkText_ = FixedText(linkText_ + LinkGenerationSuffix(info), kLinkTextBytes);
    if (!HasFirmwareInfoText(info)) {
        TraceLog(kTraceError, "Fw Status Error!");
        return false;
    }
    if (const platform::Status opened = session_.Open(entry.physicalNumber, drive); !opened) {
        // Not listed: say why (its named objects' folder unusable, say).
        TraceLog(kTraceError, "Physcialdrive%d: the drive's session does not open: %s\n",
                 entry.physicalNumber, opened.message.c_str());
        return false;
    }

    // The entry's texts are written only once the session has opened; a failed status read below
    // still answers false with them in place.
    entry.usbSpeedText = FixedText(linkText_, kLinkTextBytes);
    entry.usbManufacturer = FixedText(usbDeviceText_, kEntryUsbTextBytes);
    entry.bridgeFirmwareVersion = FixedText(BridgeFirmwareVersion(info), kBridgeVersionBytes);

    DriveStatusBlock status{};
    if (!session_.ReadStatus(drive.get(), &status)) return false;
    // The list shows this status: read once, here.
    entry.setStatus(StatusFromBlock(status));
    return true;
}

}  // namespace sealcore
