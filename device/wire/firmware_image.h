// A bridge firmware image and what is sent of it: the image header, the
// layout of the send (payload first, header last) and the 16 KiB chunk table
// with its checksums. Pure: the text key is handed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "bytes/tea.h"

namespace sealcore {

inline constexpr size_t kFirmwareHeaderSize = 1024;
inline constexpr uint32_t kFirmwareImageMagic = 0x65486946;  // "FiHe"
inline constexpr uint32_t kPayloadEnciphered = 90;           // 'Z'
inline constexpr size_t kHostDecipherStart = 2048;  // payload offset where the cipher starts
inline constexpr uint32_t kFirmwareChunkSize = 16384;
// Each transfer carries the chunk, its checksum and zeros up to chunk + this.
inline constexpr uint32_t kChunkTrailerSize = 1024;

// The first 1024 bytes of a firmware image; little-endian u32 fields. The
// bytes not named travel to the bridge unchanged.
struct FirmwareImageHeader {
    uint8_t magic[4];  // "FiHe"
    uint8_t reserved4[8];
    uint8_t payloadTag[4];  // 90: payload TEA-enciphered under BridgeTextKey from byte 2048 on
    uint8_t reserved16[16];
    uint8_t payloadDistance[4];  // from the end of the header to the payload
    uint8_t payloadLength[4];
    uint8_t reserved40[984];
};
static_assert(sizeof(FirmwareImageHeader) == kFirmwareHeaderSize);
static_assert(offsetof(FirmwareImageHeader, payloadTag) == 12);
static_assert(offsetof(FirmwareImageHeader, payloadDistance) == 32);
static_assert(offsetof(FirmwareImageHeader, payloadLength) == 36);

// One 0xAC/0xB0 transfer of the send buffer.
struct FirmwareChunk {
    uint32_t offset = 0;       // into the send buffer
    uint32_t length = 0;       // chunk bytes, at most kFirmwareChunkSize
    uint16_t offsetUnits = 0;  // CDB bytes 4-5: offset / 512
    bool shortChunk = false;   // CDB byte 6 = 0x80

    uint32_t transferLength() const { return length + kChunkTrailerSize; }
};

// The chunks of a send of total bytes, in order; empty when total is 0 or the
// offsets would not fit the CDB's 16-bit field (more than 32 MiB).
std::vector<FirmwareChunk> PlanFirmwareChunks(uint64_t total);

// Wrapping 32-bit sum of count little-endian words.
uint32_t DwordSum(const uint8_t* words, size_t count);

// One transfer: the chunk's bytes, the DwordSum of its whole words right
// after them, zeros up to chunk length + 1024.
std::vector<uint8_t> BuildChunkTransfer(const uint8_t* send, const FirmwareChunk& chunk);

enum class FirmwareImageFault {
    None,
    NoHeader,            // the image is shorter than its header
    BadMagic,            // not "FiHe"
    PayloadOutside,      // distance + length reach beyond the image
    TooShortToDecipher,  // host deciphering asked for a payload under 2048 bytes
    TooLarge,            // more chunks than the CDB can address
    NoTextKey,           // host deciphering needs BridgeTextKey, which is not configured
};
const char* FirmwareImageFaultText(FirmwareImageFault fault);

// The layout of PrepareFirmwareSend (firmware_download.h), with the text key
// asked of textKey only when the payload is to be deciphered.
FirmwareImageFault LayOutFirmwareSend(const uint8_t* image, size_t imageLength, bool hostDecipher,
                                      const std::function<std::optional<bytes::TeaKey>()>& textKey,
                                      std::vector<uint8_t>& send);

}  // namespace sealcore
