// The bridge check: which USB disks are the product's SM2320 bridge drives.
#include <algorithm>
#include <cstring>

#include "bridge_commands.h"
#include "bridge_keys.h"
#include "device_table.h"
#include "drive_status.h"
#include "enum_usb.h"
#include "fixed_text.h"
#include "private_cmd.h"
#include "product_identity.h"
#include "trace_log.h"

// Decides whether an attached USB disk is one of the product's bridge drives and, if so, fills its
// list entry. IsRightDevice first calls UsbSpeedText, which enumerates USB devices (from the given
// topology, or live when it is null), finds the node holding the disk number and records its link
// and manufacturer text in members that later steps read. It then requires the bridge keys, reads
// the firmware block, opens a session and reads the drive status. Any failed step answers false.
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
    // Any other bcdUsb value gives empty text, so the link text then holds only the generation
    // suffix added later.
    return "";
}

// Answers false when no node lists this disk; otherwise only the first node that lists it is
// checked, and both texts are set even when its ids are not the product's.
bool CPrivateCMD2320::UsbSpeedText(int physicalNumber, const platform::UsbTopology* topology) {
    CEnumUSB usb;
    if (topology) {
        usb.EnumerateTopology(*topology, true);
    } else {
        usb.Enumerate(true);
    }
    for (const UsbDeviceNode& node : CEnumUSB::Devices()) {
        const auto& numbers = node.diskNumbers;
        if (std::find(numbers.begin(), numbers.end(), physicalNumber) == numbers.end()) continue;
        linkText_ = FixedText(UsbVersionText(node.usbVersion), kLinkTextBytes);
        usbDeviceText_ = FixedText(node.manufacturer, kUsbDeviceTextBytes);
        return IsProductUsbId(node.vendorId, node.productId);
    }
    return false;
}

bool CPrivateCMD2320::IsRightDevice(DeviceHandle drive, DeviceEntry& entry,
                                    const platform::UsbTopology* topology) {
    if (!UsbSpeedText(entry.physicalNumber, topology)) return false;

    // Without the proof constants the drive cannot be spoken to; say which
    // entries are missing (names only) so a user can supply them.
    const std::string missing = MissingBridgeKeys();
    if (!missing.empty()) {
        TraceLog(kTraceError,
                 "Physcialdrive%d: the keys settings file lacks %s; the drive is not listed.\n",
                 entry.physicalNumber, missing.c_str());
        return false;
    }

    BridgeInfoBlock info{};
    if (!ReadBridgeInfo(drive, kBridgeInfoFirmware, info)) {
        TraceLog(kTraceError, "Error:Get firmware information error.");
        return false;
    }
    // Appends to the text UsbSpeedText left and cuts the result again to kLinkTextBytes.
    linkText_ = FixedText(linkText_ + LinkGenerationSuffix(info), kLinkTextBytes);
    if (!HasFirmwareInfoText(info)) {
        TraceLog(kTraceError, "Fw Status Error!");
        return false;
    }
    // The entry's texts are written only after the session opens; a later ReadStatus failure
    // leaves them filled but still answers false.
    if (!session_.Open(entry.physicalNumber)) return false;

    entry.usbSpeedText = FixedText(linkText_, kLinkTextBytes);
    entry.usbManufacturer = FixedText(usbDeviceText_, kEntryUsbTextBytes);
    entry.bridgeFirmwareVersion = FixedText(BridgeFirmwareVersion(info), kBridgeVersionBytes);

    DriveStatusBlock status{};
    if (!session_.ReadStatus(drive, &status)) return false;
    // The list shows this status: read once, here.
    entry.setStatus(StatusFromBlock(status));
    return true;
}
