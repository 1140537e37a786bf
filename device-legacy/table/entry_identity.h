// What the identification writes into a drive-table entry: the fields read
// from ATA IDENTIFY DEVICE or NVMe Identify Controller, and a volume record
// from what the system reports of a volume. Pure: the commands are sent by
// the caller.
#pragma once

#include <cstdint>

#include "platform/enumeration.h"
#include "table/device_table.h"

namespace glimora {

// IDENTIFY DEVICE (512 bytes): firmware (words 23-26), serial (10-19) and
// model (27-46) with byte pairs swapped and blanks trimmed; total sectors
// (100-103); link texts (77 current, 76 supported); security (128), erase
// times (89, 90), SMART enabled (85 bit 0).
void FillFromAtaIdentify(DeviceEntry& entry, const uint8_t* identify);

// Identify Controller (4096 bytes): firmware (bytes 64-71), model (24-63) and
// serial (4-23) as they stand, blanks trimmed. Size and link come from elsewhere.
void FillFromNvmeIdentify(DeviceEntry& entry, const uint8_t* identify);

// The link texts of IDENTIFY words 77 and 76: "SATA3(600)", "SATA2(300)",
// "SATA(150)" / "SATA1(150)", else "Unknown".
std::wstring CurrentSataLink(uint16_t word77);
std::wstring SupportedSataLink(uint16_t word76);

// A mounted volume as the entry records it; the file-system name (as the user
// knows it: "exFAT", "NTFS", "FAT32") keeps at most 8 characters, the sizes
// stay whole.
VolumeRecord VolumeFromSystem(const platform::VolumeInfo& volume);

}  // namespace glimora
