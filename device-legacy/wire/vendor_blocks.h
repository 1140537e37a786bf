// Byte layouts of the controller families' vendor commands: the rows of the
// vendor ATA commands (0xFC in / 0xFD out with a sub-code), the firmware
// information block, the 48-byte exchange request and its first sector, the
// vendor NVMe commands and the 16-byte vendor blocks they carry. Pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "device/wire/nvme_commands.h"

namespace glimora {

// One vendor ATA command: SendDeviceCommand with the command, the sub-code as
// the high address word, the low address, features 0xD0, device 0xE0.
struct VendorAtaCommand {
    uint8_t command;  // 0xFC data in, 0xFD data out
    uint8_t subCode;
    uint32_t lowAddress;
    uint8_t timeoutSeconds;
    int tries;
};

namespace vendor {
inline constexpr uint8_t kRead = 0xFC;
inline constexpr uint8_t kWrite = 0xFD;
inline constexpr uint16_t kFeatures = 0xD0;
inline constexpr uint8_t kDevice = 0xE0;

inline constexpr VendorAtaCommand kReadFirmwareInfo{kRead, 0xA1, 0, 10, 4};
inline constexpr VendorAtaCommand kAuthorize{kWrite, 0xA5, 0, 10, 4};
inline constexpr VendorAtaCommand kReadPrivateArea{kRead, 0xA3, 0x20000000, 10, 4};
inline constexpr VendorAtaCommand kSetFwRever{kWrite, 0xC3, 0, 10, 4};
inline constexpr VendorAtaCommand kReadSpiCode{kRead, 0xD2, 1024, 10, 4};
inline constexpr VendorAtaCommand kReadFlashIdDirect{kRead, 0xB1, 0, 10, 4};
inline constexpr VendorAtaCommand kReadRecoveryCapacity{kRead, 0x6D, 0, 10, 4};
inline constexpr VendorAtaCommand kReadRecoveryData{kRead, 0x6C, 0, 10, 4};  // low = the LBA
inline constexpr VendorAtaCommand kExchangeRequest{kWrite, 0x50, 0, 30, 1};  // low = the tag
inline constexpr VendorAtaCommand kExchangeReply{kRead, 0x50, 0, 30, 1};     // low = the tag

inline constexpr size_t kPrivateAreaBytes = 16856;
inline constexpr size_t kRecoveryCapacitySectors = 8;
inline constexpr uint16_t kMaxFwReverSectors = 127;
}  // namespace vendor

// The sectors a vendor read or write moves for a length: whole sectors; the
// private area in multiples of 8 sectors.
uint32_t VendorSectors(const VendorAtaCommand& command, size_t length);

// Fields of the 512-byte firmware information block.
namespace fwinfo {
inline constexpr size_t kSize = 512;
inline constexpr size_t kTextBytes = 64;
inline constexpr size_t kVersion = 11;  // 8 characters
inline constexpr size_t kVersionBytes = 8;
inline constexpr size_t kFlashGeometry5216 = 93;
inline constexpr size_t kKey = 128;  // 16 bytes: the key of the scrambled ranges
inline constexpr size_t kAuthorised = 144;
inline constexpr size_t kSerialFlash = 155;
inline constexpr size_t kScrambled = 156;
inline constexpr size_t kAttributeSet = 157;
inline constexpr size_t kRange5 = 176;  // 32 bytes, scrambled by the 1092 family
inline constexpr size_t kFwRever1120 = 192;
inline constexpr size_t kFwRever1092 = 208;
inline constexpr size_t kFwReverBytes = 132;
inline constexpr size_t kName = 400;  // 32 bytes: the firmware name
inline constexpr size_t kNameBytes = 32;
}  // namespace fwinfo

// Deciphers the scrambled ranges in place, under the block's own key: the
// ranges the controller's traits name (InfoScramble).
void UnscrambleFirmwareInfo(uint8_t* block, uint8_t controllerCode);

// The exchange request as the caller builds it (48 bytes).
struct ExchangeRequest {
    uint8_t kind;  // 1: data to the controller, 2: data from it
    uint8_t zero[23];
    uint8_t command[16];  // byte 0 (request byte 24): the exchange code
    uint8_t parameter[8];
};
static_assert(sizeof(ExchangeRequest) == 48);
static_assert(offsetof(ExchangeRequest, command) == 24);
static_assert(offsetof(ExchangeRequest, parameter) == 40);

namespace exchange {
inline constexpr uint8_t kDataOut = 1;
inline constexpr uint8_t kDataIn = 2;
inline constexpr uint8_t kReadFlashId = 0x01;
inline constexpr uint8_t kReadAu = 0x03;
inline constexpr uint8_t kReadFlashParameters = 0x05;
inline constexpr uint8_t kWriteCode = 0x20;
inline constexpr uint8_t kReadUpdateStatus = 0x23;
inline constexpr uint32_t kWriteCodeAddress = 0x90040000;
}  // namespace exchange

// Sector 0 of a request: request bytes 24-39, then the parameter word.
std::array<uint8_t, 512> ExchangeSector(const ExchangeRequest& request);

ExchangeRequest ReadFlashIdRequest();
ExchangeRequest ReadFlashParametersRequest();
ExchangeRequest ReadUpdateStatusRequest(uint8_t value);
ExchangeRequest WriteCodeRequest(uint32_t address, uint8_t subType, uint8_t byte26);

// The AU addresses of ReadAu (little-endian words), placed from request byte
// 30 and running on into the parameter word.
struct AuAddressA {
    uint16_t block = 0;
    uint32_t auIndex = 0;
    uint16_t auCount = 0;
    std::array<uint8_t, 8> mode{};
};
struct AuAddressB {
    uint16_t block = 0;
    uint16_t auIndex = 0;
    uint16_t auCount = 0;
    std::array<uint8_t, 6> mode{};
};
// context: the five mode bytes 25-29 (every caller: 0, 0, 1, 0, 0).
ExchangeRequest ReadAuRequest(const std::array<uint8_t, 5>& context, const AuAddressA& address);
ExchangeRequest ReadAuRequest(const std::array<uint8_t, 5>& context, const AuAddressB& address);

// Vendor NVMe commands (admin, data to the drive).
sealcore::NvmeCommand WriteCodeNvmeCommand(uint32_t bytes, uint32_t offsetSectors, uint8_t subType,
                                           bool last);
sealcore::NvmeCommand VcDownloadCodeCommand(uint32_t bytes, uint32_t offsetBytes);
sealcore::NvmeCommand VcCommandCommand(uint32_t dataBytes, uint8_t subCode, uint32_t sectors);

// The 16-byte vendor blocks VcCommand carries (0xFF 0xE5, operation, parameters).
using VendorBlock = std::array<uint8_t, 16>;
inline constexpr uint8_t kVcSubBlock = 0xFF;
inline constexpr uint8_t kVcDownload = 0x44;
inline constexpr uint8_t kVcCommit = 0x45;
VendorBlock VcDownloadBlock(uint32_t dwordsMinusOne, uint32_t dwordOffset);
VendorBlock VcCommitBlock(uint8_t parameter1, uint8_t parameter2);

}  // namespace glimora
