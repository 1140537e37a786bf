// What the password tool sends to the bridge beyond the device library's
// commands: its form of the handshake (keyed by SecureChannelMask), the
// protection-removal block, the sector commands of the CD-ROM area, the ATA
// IDENTIFY it reads the drive's texts with, and the volume lookups. Builders
// and parsers are pure; the senders take an open drive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge_blocks.h"
#include "enum_usb.h"
#include "scsi_pass_through.h"

namespace vaultora {

using Cdb12 = std::array<uint8_t, 12>;
using Cdb16 = std::array<uint8_t, 16>;

inline constexpr uint32_t kUnprotectMagic = 0x2320F402;

// Sent with secure sub-command 2 at the start of a zeroed 512-byte payload.
struct DriveUnprotectBlock {
    uint8_t magic[4];  // u32 kUnprotectMagic
    uint8_t one4;      // 0x01
    uint8_t reserved5[3];
    uint8_t one8;  // 0x01
};
static_assert(sizeof(DriveUnprotectBlock) == 9);
static_assert(offsetof(DriveUnprotectBlock, one8) == 8);

SecurePayload BuildUnprotectPayload();

// 0xF9 (read) and 0xFB (write) of the CD-ROM area: LBA (bytes 2-5) and the
// sector count (7-8) big-endian, the mode (1 or 2) in byte 6.
Cdb16 VendorSectorCdb(bool write, uint32_t lba, uint16_t sectorCount, uint8_t mode);

// ATA PASS-THROUGH(12) with IDENTIFY DEVICE: A1 08 0A D0 01 00 00 00 E0 EC 00 00.
Cdb12 AtaIdentifyCdb();

// The texts of IDENTIFY DEVICE data: each 16-bit word byte-swapped, up to the
// first zero byte; trailing blanks stay.
struct IdentifyTexts {
    std::string model;     // bytes 54-93
    std::string serial;    // bytes 20-39
    std::string firmware;  // bytes 46-53
};
IdentifyTexts ParseIdentifyTexts(const uint8_t identify[512]);

// 1 or 0 by the firmware version in the bridge's information text (the
// text after "-V": 1.x.y from 1.4.9 on, 2.x.y from 2.4.3 on, minor and build
// each at least that); previous when the text carries a version of another
// kind.
int FirmwareFlagOf(const std::string& infoText, int previous);

// --- commands on an open drive ---

// IDENTIFY DEVICE into 512 bytes; 10 s, 1 try.
bool AtaIdentify(DeviceHandle drive, uint8_t out[512]);

// The tool's handshake: the challenge of the sub-code 8 information
// enciphered under SecureChannelMask itself, sent with handshake variant 1;
// then the fresh session value of the drive (sub-code 8 again) into
// sessionValue. True when the bridge reports the host authorised (bit 1 of
// byte 144). False without sending anything when the mask is not configured
// or the drive is not our bridge.
bool AuthorizeBridge(DeviceHandle drive, uint8_t sessionValue[kSessionValueSize]);

// count x 512 bytes of the CD-ROM area from or to buffer; 30 s, 4 tries.
bool VendorReadSectors(DeviceHandle drive, uint32_t lba, uint16_t sectorCount, uint8_t* buffer,
                       uint8_t mode);
bool VendorWriteSectors(DeviceHandle drive, uint32_t lba, uint16_t sectorCount,
                        const uint8_t* buffer, uint8_t mode);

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
std::vector<UsbDeviceNode> ListUsbDevices();

}  // namespace vaultora
