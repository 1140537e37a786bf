/*
 * Prepares a firmware image for the bridge's chunked download. LayOutFirmwareSend checks the
 * header and places the payload at the front of the send buffer, with the header after it,
 * deciphering the payload on the host when asked. PlanFirmwareChunks then cuts that buffer into
 * chunks. BuildChunkTransfer copies one chunk and appends its dword sum. FirmwareImageFaultText
 * gives each refusal its text.
 */
#include "firmware_image.h"

#include <cstring>

#include "bytes/order.h"

namespace sealcore {

namespace {

// A chunk's offset travels as 16 bits of 512-byte units, so the last chunk may start at unit
// 0xFFFF at most. Dividing by the units per chunk and adding one gives the largest chunk count
// that fits.
constexpr uint64_t kMaxChunks = 0xFFFF / (kFirmwareChunkSize / 512) + 1;

}  // namespace

std::vector<FirmwareChunk> PlanFirmwareChunks(uint64_t total) {
    std::vector<FirmwareChunk> chunks;
    // This is ceiling division. A total of 0, or a count above kMaxChunks, gives an empty plan,
    // which callers treat as refusal.
    const uint64_t count = (total + kFirmwareChunkSize - 1) / kFirmwareChunkSize;
    if (count == 0 || count > kMaxChunks) return chunks;
    chunks.reserve(count);
    for (uint64_t k = 0; k < count; ++k) {
        FirmwareChunk c;
        c.offset = static_cast<uint32_t>(k * kFirmwareChunkSize);
        const uint64_t left = total - c.offset;
        c.length = static_cast<uint32_t>(left < kFirmwareChunkSize ? left : kFirmwareChunkSize);
        c.offsetUnits = static_cast<uint16_t>(c.offset / 512);
        // Only the last chunk can be short. A total of 2.5 chunk sizes gives 3 chunks, the last
        // one half-size and flagged. An exact multiple gives no short chunk.
        c.shortChunk = c.length < kFirmwareChunkSize;
        chunks.push_back(c);
    }
    return chunks;
}

uint32_t DwordSum(const uint8_t* words, size_t count) {
    return bytes::sumLe32(words, count);
}

std::vector<uint8_t> BuildChunkTransfer(const uint8_t* send, const FirmwareChunk& chunk) {
    // The buffer is zero-filled first. The bytes::sumLe32 sum of the first length / 4 dwords is
    // then stored right after the chunk's data.
    std::vector<uint8_t> transfer(chunk.transferLength(), 0);
    std::memcpy(transfer.data(), send + chunk.offset, chunk.length);
    bytes::putLe32(transfer.data() + chunk.length, DwordSum(transfer.data(), chunk.length / 4));
    return transfer;
}

const char* FirmwareImageFaultText(FirmwareImageFault fault) {
    switch (fault) {
        case FirmwareImageFault::None:
            return "image accepted";
        case FirmwareImageFault::NoHeader:
            return "image shorter than its header";
        case FirmwareImageFault::BadMagic:
            return "image header without its magic";
        case FirmwareImageFault::PayloadOutside:
            return "image header names a payload beyond the image";
        case FirmwareImageFault::TooShortToDecipher:
            return "enciphered payload shorter than 2048 bytes";
        case FirmwareImageFault::TooLarge:
            return "image too large for the download command";
        case FirmwareImageFault::NoTextKey:
            return "BridgeTextKey is not configured";
    }
    // Reached only for a value outside the enum's named members.
    return "image refused";
}

FirmwareImageFault LayOutFirmwareSend(const uint8_t* image, size_t imageLength, bool hostDecipher,
                                      const std::function<std::optional<bytes::TeaKey>()>& textKey,
                                      std::vector<uint8_t>& send) {
    if (!image || imageLength < kFirmwareHeaderSize) return FirmwareImageFault::NoHeader;
    FirmwareImageHeader header;
    // The header is copied into a local, so its payloadTag can be cleared without touching the
    // caller's image.
    std::memcpy(&header, image, sizeof header);
    if (bytes::le32(header.magic) != kFirmwareImageMagic) return FirmwareImageFault::BadMagic;

    const uint64_t distance = bytes::le32(header.payloadDistance);
    const uint64_t length = bytes::le32(header.payloadLength);
    const uint64_t start = kFirmwareHeaderSize + distance;
    // start is tested first so that imageLength - start cannot wrap. Comparing length against that
    // difference avoids computing start + length.
    if (start > imageLength || length > imageLength - start) {
        return FirmwareImageFault::PayloadOutside;
    }
    const uint64_t total = length + kFirmwareHeaderSize;
    // The plan is built only to test the size limit. The sent buffer, payload plus header, decides
    // this, not the image size.
    if (PlanFirmwareChunks(total).empty()) return FirmwareImageFault::TooLarge;

    // The payload is deciphered only when the host is asked to and the header tags it enciphered.
    // The key is fetched only then, after every size check has passed.
    const bool decipher = hostDecipher && bytes::le32(header.payloadTag) == kPayloadEnciphered;
    std::optional<bytes::TeaKey> key;
    if (decipher) {
        if (length < kHostDecipherStart) return FirmwareImageFault::TooShortToDecipher;
        key = textKey ? textKey() : std::nullopt;
        if (!key) return FirmwareImageFault::NoTextKey;
    }

    send.assign(static_cast<size_t>(total), 0);
    std::memcpy(send.data(), image + start, static_cast<size_t>(length));
    if (decipher) {
        // The first kHostDecipherStart bytes stay as they are; only the rest is deciphered, in
        // place in send.
        bytes::teaDecrypt(send.data() + kHostDecipherStart,
                          static_cast<size_t>(length) - kHostDecipherStart, *key);
        // The tag is cleared so the header sent after the payload no longer marks it enciphered.
        bytes::putLe32(header.payloadTag, 0);
    }
    // The header goes at offset length, filling the tail of send behind the payload.
    std::memcpy(send.data() + length, &header, sizeof header);
    return FirmwareImageFault::None;
}

}  // namespace sealcore
