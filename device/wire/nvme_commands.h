// NVMe command blocks of every NVMe route: the 64-byte submission entry, the
// completion test, the miniport control blocks (routes 3 and 6) and the vendor
// CDB sequences of the USB bridges (routes 4, 7, 8). Pure: no device involved.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scsi_commands.h"

namespace sealcore {

using Cdb12 = std::array<uint8_t, 12>;

// IDENTIFY NAMESPACE data (CNS 0), the fields the erase reads.
struct NvmeNamespaceData {
    uint8_t sizes[24];                // NSZE, NCAP, NUSE
    uint8_t features;                 // NSFEAT
    uint8_t lbaFormatCount;           // NLBAF
    uint8_t formattedLbaSize;         // FLBAS: bits 0-3 format, bit 4 metadata at the LBA's end
    uint8_t metadataCapabilities;     // MC
    uint8_t protectionCapabilities;   // DPC: bit 3 protection information first
    uint8_t protectionSettings;       // DPS: bits 0-2 type
    uint8_t multipathCapabilities;    // NMIC
    uint8_t reservationCapabilities;  // RESCAP
    uint8_t formatProgress;           // FPI: bit 7 supported, bits 0-6 percent still to do
    uint8_t rest[4096 - 33];
};
static_assert(sizeof(NvmeNamespaceData) == 4096);
static_assert(offsetof(NvmeNamespaceData, formattedLbaSize) == 26);
static_assert(offsetof(NvmeNamespaceData, protectionSettings) == 29);
static_assert(offsetof(NvmeNamespaceData, formatProgress) == 32);

// Identify with CNS 2: the active namespace ids in increasing order, a zero
// id ending the list.
struct NvmeNamespaceList {
    uint8_t ids[1024][4];  // u32 little-endian each
};
static_assert(sizeof(NvmeNamespaceList) == 4096);

// Command word 10 of the Format NVM that keeps a namespace's format and asks
// for a user-data erase, from its 4096-byte Identify Namespace data.
uint32_t FormatNvmCdw10(const uint8_t* namespaceData);

// The submission queue entry with its fields named; serialised little-endian.
struct NvmeCommand {
    uint8_t opcode = 0;
    uint8_t flags = 0;
    uint16_t commandId = 0;
    uint32_t nsid = 0;
    uint32_t cdw2 = 0;
    uint32_t cdw3 = 0;
    uint64_t metadata = 0;
    uint64_t prp1 = 0;
    uint64_t prp2 = 0;
    uint32_t cdw10 = 0;
    uint32_t cdw11 = 0;
    uint32_t cdw12 = 0;
    uint32_t cdw13 = 0;
    uint32_t cdw14 = 0;
    uint32_t cdw15 = 0;

    std::array<uint8_t, 64> bytes() const;
    static NvmeCommand fromBytes(const uint8_t bytes[64]);
};

using NvmeCompletion = std::array<uint8_t, 16>;

inline constexpr uint8_t kNvmeOpGetLogPage = 0x02;
inline constexpr uint8_t kNvmeOpIdentify = 0x06;
inline constexpr uint8_t kNvmeOpFormat = 0x80;
inline constexpr uint32_t kNvmeIdentifySize = 4096;

// Status code (dword 3 bits 17-24) zero.
bool NvmeCompletionOk(const uint8_t completion[16]);

// An ATA-style device command as one admin command: 0xFC is sent as 0xFE.
NvmeCommand NvmeAdminFromDeviceCommand(uint8_t command, uint16_t lbaHigh, uint32_t lbaLow,
                                       uint16_t sectorCount);
NvmeCommand NvmeIdentifyCommand(uint32_t cns, uint32_t nsid);
// Dword 10: log id in bits 0-7, dwords - 1 in bits 16-27. withExtra puts the
// extra argument into dword 11 (the IntelNvm route).
NvmeCommand NvmeGetLogPageCommand(uint8_t logId, uint32_t length, uint32_t extra, bool withExtra);
NvmeCommand NvmeFormatCommand(uint32_t nsid, uint32_t cdw10);

// Route 3: the "NvmeMini" control block (header, command, completion, data).
namespace nvme_mini {
inline constexpr size_t kDataOffset = 152;
inline constexpr size_t kCompletionOffset = 116;
inline constexpr size_t kReturnCodeOffset = 20;
inline constexpr uint32_t kControlCode = 0xE0002000;
// The in and out lengths of the request; 0 when the direction cannot carry data.
size_t InLength(uint8_t direction, uint32_t length);
size_t OutLength(uint8_t direction, uint32_t length);
// A buffer of max(in, out) bytes; data to the device is copied in.
std::vector<uint8_t> Build(const NvmeCommand& cmd, const uint8_t* data, uint32_t length,
                           uint8_t direction, uint32_t queue, uint32_t timeoutSeconds);
}  // namespace nvme_mini

// Route 6: the "IntelNvm" control block.
namespace intel_nvm {
inline constexpr size_t kDataOffset = 164;
inline constexpr size_t kCompletionOffset = 96;
inline constexpr size_t kReturnCodeOffset = 20;
inline constexpr uint32_t kControlCode = 0xF0002808;
std::vector<uint8_t> Build(const NvmeCommand& cmd, const uint8_t* data, uint32_t length,
                           uint8_t direction, uint32_t queue, uint8_t pathId,
                           uint32_t timeoutSeconds);
}  // namespace intel_nvm

// Route 4: 12-byte 0xA1 CDBs around a 512-byte "NVME" block.
namespace jmicron {
inline constexpr size_t kBlockSize = 512;
std::vector<uint8_t> CommandBlock(const NvmeCommand& cmd);
Cdb12 CommandCdb(bool admin);
Cdb12 DataCdb(bool admin, uint8_t direction, uint32_t length);
Cdb12 ResponseCdb(bool admin);
// Starts with "NVME" and completion dword 3 (offset 20) below 0x20000.
bool ResponseOk(const uint8_t response[kBlockSize]);
}  // namespace jmicron

// Route 7: 16-byte 0xEA/0xEB CDBs.
namespace bridge_ea {
uint8_t DirectionCode(uint8_t direction);  // 1 from the device, 2 to it, 0 none
Cdb16 CommandCdb(uint8_t queue, uint8_t direction);
Cdb16 DataCdb(uint8_t queue, uint8_t direction, uint32_t length);
Cdb16 CompletionCdb(uint8_t queue, uint8_t direction);
}  // namespace bridge_ea

// Route 8: 16-byte 0xE4/0xE5 CDBs.
namespace realtek {
Cdb16 CommandCdb(uint8_t queue);
Cdb16 DataCdb(uint8_t direction, uint32_t length);
Cdb16 CompletionCdb(uint8_t direction, uint32_t length);
}  // namespace realtek

}  // namespace sealcore
