// What a drive tells of its standard firmware download, and the standard
// commands: ATA DOWNLOAD MICROCODE (IDENTIFY words 83, 86, 119, 120, 234,
// 235) and NVMe Firmware Image Download / Firmware Commit (Identify
// Controller OACS, FRMW, FWUG). Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "nvme_commands.h"

namespace sealcore {

// ATA: DOWNLOAD MICROCODE supported and enabled (words 83 and 86 bit 0) with
// offsets (words 119 and 120 bit 4).
bool AtaDownloadSupported(const uint8_t* identify);
// Sectors per DOWNLOAD MICROCODE: word 235, or 32 when it is above 128. A
// drive that gives no maximum (0) is sent its minimum (word 234) when that is
// 1 to 128; nullopt when neither is usable.
std::optional<uint16_t> AtaDownloadChunkSectors(const uint8_t* identify);

inline constexpr uint8_t kAtaDownloadMicrocode = 0x92;
inline constexpr uint16_t kDownloadWithOffsets = 0x03;
inline constexpr uint16_t kActivateMicrocode = 0x0F;

// NVMe, from Identify Controller.
struct NvmeFirmwareInfo {
    bool upgradeSupport = false;  // OACS bit 2
    uint8_t slotCount = 0;        // FRMW bits 1-3
    bool firstSlotReadOnly = false;
    bool activateWithoutReset = false;  // FRMW bit 4
    uint32_t payloadAlignment = 4;      // FWUG x 4 KiB; 4 bytes when it states none
};
NvmeFirmwareInfo NvmeFirmwareInfoOf(const uint8_t* identify);
// The first slot that is not read-only; the first slot when there is none.
uint8_t WritableSlot(const NvmeFirmwareInfo& info);

// The commit value (Firmware Commit CDW10): slot in bits 0-2, action in 3-5.
inline constexpr uint8_t kCommitActivateNow = 0x19;      // slot 1, activate at once
inline constexpr uint8_t kCommitActivateAtReset = 0x09;  // slot 1, at the next reset
inline uint8_t CommitSlot(uint32_t value) {
    return value & 7;
}
inline uint8_t CommitAction(uint32_t value) {
    return value >> 3 & 7;
}

inline constexpr uint8_t kNvmeFirmwareCommit = 0x10;
inline constexpr uint8_t kNvmeFirmwareDownload = 0x11;
// Firmware Image Download of bytes (a multiple of 4) at offset bytes.
NvmeCommand FirmwareDownloadCommand(uint32_t bytes, uint32_t offset);
NvmeCommand FirmwareCommitCommand(uint32_t commitValue);
NvmeCommand IdentifyControllerCommand();

}  // namespace sealcore
