/*
 * Reads firmware-download support out of ATA IDENTIFY data and NVMe Identify Controller data. It
 * also builds the NVMe firmware download, commit and identify commands, which carry their values
 * in cdw10 and cdw11.
 */
#include "firmware_capabilities.h"

#include "bytes/order.h"

namespace sealcore {

namespace {

// Word w sits little-endian at byte 2w, so word 235 is bytes 470-471.
uint16_t word(const uint8_t* identify, int w) {
    return bytes::le16(identify + 2 * w);
}

}  // namespace

bool AtaDownloadSupported(const uint8_t* id) {
    return (word(id, 83) & 0x01) && (word(id, 86) & 0x01) && (word(id, 119) & 0x10) &&
           (word(id, 120) & 0x10);
}

std::optional<uint16_t> AtaDownloadChunkSectors(const uint8_t* id) {
    const uint16_t most = word(id, 235);
    // A maximum of 200 gives 32, and a maximum of 64 gives 64.
    if (most > 128) return 32;
    if (most > 0) return most;
    const uint16_t least = word(id, 234);
    if (least >= 1 && least <= 128) return least;
    return std::nullopt;
}

NvmeFirmwareInfo NvmeFirmwareInfoOf(const uint8_t* id) {
    NvmeFirmwareInfo info;
    // OACS is at bytes 256-257, FRMW at byte 260 and FWUG at byte 319. FRMW 0x07 gives 3 slots
    // with slot 1 read-only.
    info.upgradeSupport = bytes::le16(id + 256) & 0x0004;
    const uint8_t frmw = id[260];
    info.firstSlotReadOnly = frmw & 0x01;
    info.slotCount = frmw >> 1 & 7;
    info.activateWithoutReset = frmw & 0x10;
    const uint8_t fwug = id[319];
    // FWUG 2 gives 8192 bytes.
    info.payloadAlignment = fwug == 0 || fwug == 0xFF ? 4 : uint32_t(fwug) * 4096;
    return info;
}

uint8_t WritableSlot(const NvmeFirmwareInfo& info) {
    // Three slots with slot 1 read-only give 2. A slot count of 0 skips the loop and returns 1.
    for (uint8_t slot = 1; slot <= info.slotCount; ++slot) {
        if (!(slot == 1 && info.firstSlotReadOnly)) return slot;
    }
    return 1;
}

NvmeCommand FirmwareDownloadCommand(uint32_t bytes, uint32_t offset) {
    NvmeCommand c;
    c.opcode = kNvmeFirmwareDownload;
    // The dword count is zero-based and the offset is in dwords. 8192 bytes at offset 16384 give
    // cdw10 2047 and cdw11 4096.
    c.cdw10 = bytes / 4 - 1;
    c.cdw11 = offset / 4;
    return c;
}

NvmeCommand FirmwareCommitCommand(uint32_t commitValue) {
    NvmeCommand c;
    c.opcode = kNvmeFirmwareCommit;
    c.cdw10 = commitValue;
    return c;
}

NvmeCommand IdentifyControllerCommand() {
    return NvmeIdentifyCommand(1, 0);
}

}  // namespace sealcore
