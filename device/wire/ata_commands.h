// ATA command blocks: the SAT ATA PASS-THROUGH(16) CDB (route 0), the task file
// and flags of the directly attached route (route 1), and the ATA status that a
// SAT device returns in its sense data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "scsi_commands.h"

namespace sealcore {

// Data phase codes of the device routines.
enum DataDirection : uint8_t { kNoData = 0, kDataOut = 1, kDataIn = 2 };

// The arguments of one ATA command as SendDeviceCommand takes them.
struct AtaCommand {
    uint8_t command = 0;
    uint16_t lbaHigh = 0;  // LBA bits 32-47
    uint32_t lbaLow = 0;   // LBA bits 0-31
    uint16_t sectorCount = 0;
    uint8_t direction = kNoData;
    uint16_t features = 0;
    uint8_t device = 0;
};

// SAT protocol field for a command and direction (PIO data-in, UDMA, FPDMA ...).
uint8_t SatProtocolForCommand(uint8_t command, uint8_t direction);

// ATA PASS-THROUGH(16) of route 0; the extend bit is always set.
Cdb16 BuildSatCdb(const AtaCommand& cmd);

// The eight task-file registers in the order features, sector count, LBA low,
// LBA mid, LBA high, device, command, reserved.
struct AtaTaskFile {
    uint8_t features = 0;
    uint8_t sectorCount = 0;
    uint8_t lbaLow = 0;
    uint8_t lbaMid = 0;
    uint8_t lbaHigh = 0;
    uint8_t device = 0;
    uint8_t command = 0;
    uint8_t reserved = 0;
};
static_assert(sizeof(AtaTaskFile) == 8);

enum class AtaCommandClass : uint8_t { Pio28, Dma28, Pio48, Dma48 };
AtaCommandClass ClassifyAtaCommand(uint8_t command);
inline bool IsLba48(AtaCommandClass c) {
    return c == AtaCommandClass::Pio48 || c == AtaCommandClass::Dma48;
}
inline bool IsDma(AtaCommandClass c) {
    return c == AtaCommandClass::Dma28 || c == AtaCommandClass::Dma48;
}

// AtaFlags of the pass-through request.
inline constexpr uint16_t kAtaFlagsDrdyRequired = 0x01;
inline constexpr uint16_t kAtaFlagsDataIn = 0x02;
inline constexpr uint16_t kAtaFlagsDataOut = 0x04;
inline constexpr uint16_t kAtaFlags48BitCommand = 0x08;
inline constexpr uint16_t kAtaFlagsUseDma = 0x10;

// The request of route 1, as the directly attached ATA route takes it (40
// bytes; the data buffer travels beside it).
#pragma pack(push, 1)
struct AtaPassThroughRequest {
    uint16_t length = 40;
    uint16_t ataFlags = 0;
    uint8_t pathId = 0;
    uint8_t targetId = 0;
    uint8_t lun = 0;
    uint8_t reservedAsUchar = 0;
    uint32_t dataTransferLength = 0;
    uint32_t timeOutValue = 10;
    uint32_t reservedAsUlong = 0;
    uint32_t dataBuffer = 0;  // the caller's buffer; not part of what is compared
    AtaTaskFile previousTaskFile;
    AtaTaskFile currentTaskFile;
};
#pragma pack(pop)
static_assert(sizeof(AtaPassThroughRequest) == 40);

AtaPassThroughRequest BuildAtaPassThrough(const AtaCommand& cmd);

// The route-1 request carried as ATA PASS-THROUGH(16) (the form Linux offers):
// the same registers, protocol from the flags.
Cdb16 SatCdbFromPassThrough(const AtaPassThroughRequest& request, uint8_t direction);

// The ATA status register from an ATA Status Return descriptor (code 0x09) in
// descriptor-format sense, or from fixed-format sense with the ATA
// pass-through information code; nullopt when the sense carries none.
std::optional<uint8_t> AtaStatusFromSense(const uint8_t* sense, size_t length);
// ERR or DF set.
inline bool AtaStatusIsError(uint8_t status) {
    return (status & 0x21) != 0;
}

// Removes an ATA identify string's byte swap (when swap is set) and its
// leading and trailing blanks; the ATA string fields are fixed width.
std::string TrimAtaString(const uint8_t* text, size_t length, bool swap);

// The text fields of IDENTIFY DEVICE data (each 16-bit word byte-swapped).
struct AtaIdentifyData {
    uint8_t words0to9[20];
    uint8_t serial[20];  // words 10-19
    uint8_t words20to22[6];
    uint8_t firmware[8];  // words 23-26
    uint8_t model[40];    // words 27-46
    uint8_t rest[418];
};
static_assert(sizeof(AtaIdentifyData) == 512);
static_assert(offsetof(AtaIdentifyData, serial) == 20);
static_assert(offsetof(AtaIdentifyData, firmware) == 46 && offsetof(AtaIdentifyData, model) == 54);

// The texts of IDENTIFY DEVICE data: each 16-bit word byte-swapped, up to the
// first zero byte; trailing blanks stay.
struct IdentifyTexts {
    std::string model;
    std::string serial;
    std::string firmware;
};
IdentifyTexts ParseIdentifyTexts(const uint8_t identify[512]);

// ATA PASS-THROUGH(12) of SAT.
struct SatCdb12 {
    uint8_t opcode;    // A1
    uint8_t protocol;  // protocol << 1
    uint8_t flags;     // T_DIR, BYT_BLOK, T_LENGTH
    uint8_t features;
    uint8_t sectorCount;
    uint8_t lbaLow;
    uint8_t lbaMid;
    uint8_t lbaHigh;
    uint8_t device;
    uint8_t command;
    uint8_t reserved10;
    uint8_t control;
};
static_assert(sizeof(SatCdb12) == 12 && offsetof(SatCdb12, command) == 9);

// ATA PASS-THROUGH(12) with IDENTIFY DEVICE: A1 08 0A D0 01 00 00 00 E0 EC 00 00
// (PIO data-in, one sector to the host).
std::array<uint8_t, 12> AtaIdentifyCdb();

}  // namespace sealcore
