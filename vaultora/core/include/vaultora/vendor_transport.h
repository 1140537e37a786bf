// What the password tool sends to the bridge beyond the device library's
// commands: its form of the handshake (keyed by SecureChannelMask), the
// protection-removal block, the sector commands of the CD-ROM area, the ATA
// IDENTIFY it reads the drive's texts with, and the volume lookups. The
// layouts are the device library's (wire/); the senders take an open drive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "device/discovery/enum_usb.h"
#include "device/transport/scsi_pass_through.h"
#include "device/wire/ata_commands.h"
#include "device/wire/bridge_blocks.h"
#include "device/wire/bridge_cdbs.h"
#include "platform/status.h"

namespace vaultora {

using Cdb12 = std::array<uint8_t, 12>;
using Cdb16 = std::array<uint8_t, 16>;

// The layouts and builders come from the device library's wire formats.
using sealcore::AtaIdentifyCdb;
using sealcore::BuildUnprotectPayload;
using sealcore::DriveUnprotectBlock;
using sealcore::IdentifyTexts;
using sealcore::kUnprotectMagic;
using sealcore::ParseIdentifyTexts;
using sealcore::VendorSectorCdb;

// 1 or 0 by the firmware version in the bridge's information text (the
// text after "-V": 1.x.y from 1.4.9 on, 2.x.y from 2.4.3 on, minor and build
// each at least that); previous when the text carries a version of another
// kind.
int FirmwareFlagOf(const std::string& infoText, int previous);

// --- commands on an open drive ---
// A failure says why in the device library's words (command_status.h): the
// sense or errno of the command that failed, a mask that is not configured,
// a bridge that is not ours or refused.

// IDENTIFY DEVICE into 512 bytes; 10 s, 1 try.
platform::Status AtaIdentify(sealcore::DeviceHandle drive, uint8_t out[512]);

// The tool's handshake: the challenge of the sub-code 8 information
// enciphered under SecureChannelMask itself, sent with handshake variant 1;
// then the fresh session value of the drive (sub-code 8 again) into
// sessionValue. Succeeds when the bridge reports the host authorised (bit 1
// of byte 144); a refusal is EACCES. Fails without sending anything when the
// mask is not configured (ENOKEY), and without answering when the drive is
// not our bridge (ENODEV).
platform::Status AuthorizeBridge(sealcore::DeviceHandle drive,
                                 uint8_t sessionValue[sealcore::kSessionValueSize]);

// count x 512 bytes of the CD-ROM area from or to buffer; 30 s, 4 tries.
platform::Status VendorReadSectors(sealcore::DeviceHandle drive, uint32_t lba, uint16_t sectorCount,
                                   uint8_t* buffer, uint8_t mode);
platform::Status VendorWriteSectors(sealcore::DeviceHandle drive, uint32_t lba,
                                    uint16_t sectorCount, const uint8_t* buffer, uint8_t mode);

// --- volumes ---

// Mount root ("/media/u/DATA/") of drive N's first volume that is not a
// CD-ROM; empty when none.
std::string GetDriveLetterOfDisk(int physicalNumber);
// Mount root of drive N's own CD-ROM volume that holds the tool's program;
// empty when none.
std::string FindToolVolume(int physicalNumber);

// The USB devices that carry disks, in the system's order. Every use of the
// process-wide device list in the tool goes through here or FindToolVolume,
// one at a time, so the UI thread and a scan never empty it under each other.
std::vector<sealcore::UsbDeviceNode> ListUsbDevices();

}  // namespace vaultora
