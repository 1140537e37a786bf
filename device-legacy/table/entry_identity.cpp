/*
 * Turns raw identify buffers and the system's volume data into drive-table entry fields, leaving
 * the sending of commands to the caller. ATA texts are read as 16-bit words with each byte pair
 * swapped, NVMe texts in plain byte order; both are trimmed and fitted to the entry's field room,
 * terminator counted. Numbers in both buffers are read little-endian.
 */
#include "table/entry_identity.h"

#include "bytes/order.h"
#include "device/discovery/drive_volumes.h"
#include "device/format/filesystem_tools.h"
#include "device/wire/ata_commands.h"
#include "device/wire/fixed_text.h"

namespace glimora {
namespace {

uint16_t word(const uint8_t* identify, int w) {
    // Word w starts at byte 2*w, so word 77 is read from bytes 154 and 155.
    return bytes::le16(identify + 2 * w);
}

std::string ataText(const uint8_t* identify, int firstWord, int words, size_t fieldBytes) {
    return sealcore::FixedText(
        sealcore::TrimAtaString(identify + 2 * firstWord, size_t(2 * words), true), fieldBytes);
}

std::string nvmeText(const uint8_t* identify, size_t offset, size_t length, size_t fieldBytes) {
    return sealcore::FixedText(sealcore::TrimAtaString(identify + offset, length, false),
                               fieldBytes);
}

}  // namespace

std::wstring CurrentSataLink(uint16_t word77) {
    // Both bits 1 and 2 set outrank either alone: 0x06 gives SATA3, while 0x04 or 0x0C gives
    // SATA2.
    if ((word77 & 0x06) == 0x06) return L"SATA3(600)";
    if (word77 & 0x04) return L"SATA2(300)";
    if (word77 & 0x02) return L"SATA(150)";
    return L"Unknown";
}

std::wstring SupportedSataLink(uint16_t word76) {
    // The highest supported speed wins: 0x0E holds bits 1 to 3 and gives SATA3.
    if (word76 & 0x08) return L"SATA3(600)";
    if (word76 & 0x04) return L"SATA2(300)";
    if (word76 & 0x02) return L"SATA1(150)";
    return L"Unknown";
}

void FillFromAtaIdentify(DeviceEntry& entry, const uint8_t* id) {
    entry.firmwareVersion = ataText(id, 23, 4, DeviceEntry::kFirmwareBytes);
    entry.serialNumber = ataText(id, 10, 10, DeviceEntry::kSerialBytes);
    entry.model = ataText(id, 27, 20, DeviceEntry::kModelBytes);
    // Words 100 to 103 start at byte 200 and are read as one 64-bit count.
    entry.totalSectors = bytes::le64(id + 200);
    entry.currentLink = CurrentSataLink(word(id, 77));
    entry.supportedLink = SupportedSataLink(word(id, 76));
    const uint16_t security = word(id, 128);
    entry.securitySupported = security & 0x01 ? 1 : 0;
    entry.securityEnabled = security & 0x02 ? 1 : 0;
    entry.securityLocked = security & 0x04 ? 1 : 0;
    entry.securityFrozen = security & 0x08 ? 1 : 0;
    entry.enhancedEraseSupported = security & 0x20 ? 1 : 0;
    entry.normalEraseTime = word(id, 89);
    entry.enhancedEraseTime = word(id, 90);
    entry.smartEnabled = word(id, 85) & 0x01 ? 1 : 0;
}

void FillFromNvmeIdentify(DeviceEntry& entry, const uint8_t* id) {
    entry.firmwareVersion = nvmeText(id, 64, 8, DeviceEntry::kFirmwareBytes);
    entry.model = nvmeText(id, 24, 40, DeviceEntry::kModelBytes);
    entry.serialNumber = nvmeText(id, 4, 20, DeviceEntry::kSerialBytes);
}

VolumeRecord VolumeFromSystem(const platform::VolumeInfo& v) {
    VolumeRecord r;
    r.root = sealcore::VolumeRoot(v.mountPoint);
    r.fileSystem = sealcore::FileSystemName(v.fsType, VolumeRecord::kFileSystemBytes);
    // A reported sector size of 0 is taken as 512, so the divisions below never divide by zero;
    // remainders smaller than a sector are dropped, e.g. 1,000,000 bytes give 1953 sectors.
    r.bytesPerSector = int32_t(v.bytesPerSector ? v.bytesPerSector : 512);
    const uint64_t unit = uint64_t(r.bytesPerSector);
    r.totalSectors = v.sizeBytes / unit;
    r.freeSectors = v.freeBytes / unit;
    r.systemVolume = v.holdsSystem ? 1 : 0;
    return r;
}

}  // namespace glimora
