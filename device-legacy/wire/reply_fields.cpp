/*
 * Fixed-offset readers over raw reply buffers. Multi-byte values are read or written little-endian
 * through the bytes helpers. Readers check no length except SubInfoBlocks, so callers must pass
 * buffers of the documented size and indexes within range. The small geometry helper serves both
 * the 5216 block and the flash-parameter layouts.
 */
#include "wire/reply_fields.h"

#include <cstring>

#include "bytes/order.h"
#include "device/wire/ata_commands.h"
#include "wire/text_functions.h"

namespace glimora {
namespace {

// IDENTIFY word 236 begins at byte 472.
constexpr size_t kVendorModeAt = 2 * 236;
constexpr size_t kNvmeRevisionAt = 64;
constexpr size_t kNvmeRevisionBytes = 8;
constexpr size_t kVersion5216At = 12;
constexpr size_t kVersion5216Bytes = 12;
constexpr size_t kFlashGeometry5216At = 93;
constexpr size_t kControllerTagBytes = 6;
constexpr size_t kControllerKeyAt = 128;
constexpr size_t kControllerAuthorisedAt = 144;
constexpr size_t kFlashIdRecordBytes = 16;
constexpr size_t kParamsLayoutAt = 32;
constexpr uint16_t kBlockListEnd = 0x55AA;
constexpr size_t kBlockListAt = 8;

FlashGeometry geometryAt(const uint8_t* p, bool withExtCe) {
    // Layouts without an extra chip-enable byte report zero, so Total() is then just ce * ch.
    return {p[0], p[1], p[2], withExtCe ? p[3] : uint8_t(0)};
}

}  // namespace

std::string AtaModel(const uint8_t* identify) {
    return sealcore::TrimAtaString(identify + offsetof(sealcore::AtaIdentifyData, model),
                                   sizeof(sealcore::AtaIdentifyData::model), true);
}

uint16_t VendorModeWord(const uint8_t* identify) {
    return bytes::le16(identify + kVendorModeAt);
}

std::string VendorModeText(const uint8_t* identify) {
    return UpToNul(identify + kVendorModeAt, 40);
}

std::string NvmeFirmwareRevision(const uint8_t* identify) {
    // The text stops at the first NUL before trimming, so padding after it never appears.
    return Trimmed(UpToNul(identify + kNvmeRevisionAt, kNvmeRevisionBytes));
}

std::string FirmwareVersion5216(const uint8_t* info) {
    return Trimmed(
        std::string(reinterpret_cast<const char*>(info + kVersion5216At), kVersion5216Bytes));
}

FlashGeometry FlashGeometry5216(const uint8_t* info) {
    return geometryAt(info + kFlashGeometry5216At, true);
}

std::string ControllerInfoTag(const uint8_t* info) {
    return std::string(reinterpret_cast<const char*>(info), kControllerTagBytes);
}

const uint8_t* ControllerInfoKey(const uint8_t* info) {
    return info + kControllerKeyAt;
}

bool ControllerInfoAuthorised(const uint8_t* info) {
    // Only the value 1 counts, so any other nonzero byte reads as not authorised.
    return info[kControllerAuthorisedAt] == 1;
}

FlashChipId FlashChipIdAt(const uint8_t* flashId, size_t record) {
    // The record index is not checked and must be below kFlashIdRecords.
    const uint8_t* r = flashId + kFlashIdRecordBytes * record;
    return {bytes::le32(r), bytes::le32(r + 4)};
}

FlashGeometry FlashParametersGeometry(const uint8_t* params, bool sata) {
    // Non-SATA parameters carry the geometry at byte 35. SATA ones carry it at 23 without an extra
    // chip-enable byte in the older layout, or at 31 with one.
    if (!sata) return geometryAt(params + 35, true);
    if (params[kParamsLayoutAt] == 0) return geometryAt(params + 23, false);
    return geometryAt(params + 31, true);
}

PrivateAuLayout PrivateAuLayoutOf(const uint8_t* params, bool tag2) {
    // Units per AU times the step, in the layout the parameters are in.
    const uint16_t step = bytes::le16(params + 6);
    // A unit count of 64 with a step of 512 gives auBytes 32768. The product is formed in 32 bits.
    if (tag2) return {uint32_t(bytes::le16(params + 24)) * step, step, true};
    if (params[kParamsLayoutAt] == 0)
        return {uint32_t(bytes::le16(params + 12)) * step, step, false};
    const uint16_t stepA = bytes::le16(params + 2);
    // The newer layout takes its step from byte 2 instead of byte 6.
    return {uint32_t(bytes::le16(params + 20)) * stepA, stepA, true};
}

uint32_t PrivateAreaMagic(const uint8_t* area) {
    return bytes::le32(area + 4);
}

uint16_t PrivateDataBlockSata(const uint8_t* area) {
    // The word at byte 24 chooses which of two bytes holds the block number.
    return bytes::le16(area + 24) == 4 ? area[16785] : area[4497];
}

uint16_t PrivateDataBlockTag2(const uint8_t* area) {
    return area[421];
}

uint32_t PrivateDataMagic(const uint8_t* au) {
    return bytes::le32(au);
}

uint32_t PrivateDataCheckWord(const uint8_t* data, bool sata) {
    return bytes::le32(data + (sata ? 6168 : 16));
}

size_t PrivateDataPathAt(bool sata) {
    return sata ? 6216 : 64;
}

AuDescriptor ParseAuDescriptor(const uint8_t* p, bool layout5220) {
    AuDescriptor d;
    if (layout5220) {
        const uint64_t word = bytes::le64(p);
        // In the 5220 layout the first word holds the type in bits 60-61 and a 44-bit counter in
        // bits 16-59, and the unit follows at byte 8. The other layout keeps the type and a 60-bit
        // counter in the word at byte 8, with the unit at byte 4.
        d.type = uint8_t(word >> 60 & 3);
        d.counter = word >> 16 & ((1ull << 44) - 1);
        d.unit = bytes::le32(p + 8);
    } else {
        const uint64_t word = bytes::le64(p + 8);
        d.type = uint8_t(word >> 60 & 3);
        d.counter = word & ((1ull << 60) - 1);
        d.unit = bytes::le32(p + 4);
    }
    // Both layouts place the status at byte 20.
    d.status = bytes::le32(p + 20);
    std::memcpy(d.record.data(), p, d.record.size());
    return d;
}

bool RecoveryGeometryOf(const uint8_t* info, RecoveryGeometry& g) {
    // All fields are filled even when the result is false. A sample of 4096, for example, requires
    // at least 65536 TLC AUs.
    g.blocks = bytes::le16(info + 64);
    g.tlcAus = bytes::le32(info + 76);
    g.slcAus = bytes::le32(info + 80);
    g.auBytes = bytes::le16(info + 84);
    g.sample = bytes::le16(info + 86);
    // Every read must fit its buffer and every count a command.
    return g.blocks >= 2 && g.auBytes >= 512 && g.auBytes % 512 == 0 && g.tlcAus > 0 &&
           g.tlcAus <= 65536 && g.slcAus > 0 && g.slcAus <= 65536 && g.sample > 0 &&
           16u * g.sample <= g.tlcAus;
}

uint32_t SequenceCounter(const uint8_t* reply) {
    return bytes::le32(reply + 4);
}

uint8_t SourceStatus(const uint8_t* status) {
    return status[0];
}

uint32_t SubInfoStatus(const uint8_t* sub) {
    return bytes::le32(sub);
}

std::vector<uint16_t> SubInfoBlocks(const uint8_t* sub, size_t length) {
    std::vector<uint16_t> blocks;
    // Reading starts at byte 8 and stops at the end mark or when fewer than 2 bytes remain, so an
    // odd trailing byte is ignored.
    for (size_t at = kBlockListAt; at + 2 <= length; at += 2) {
        const uint16_t block = bytes::le16(sub + at);
        if (block == kBlockListEnd) break;
        blocks.push_back(block);
    }
    return blocks;
}

uint8_t NodeBufferState(const uint8_t* node) {
    return node[0];
}

uint16_t NodeBufferPageEnd(const uint8_t* node) {
    return bytes::le16(node + 8);
}

MapNode MapNodeAt(const uint8_t* p) {
    return {bytes::le32(p), bytes::le32(p + 4), bytes::le32(p + 8)};
}

void PutMapNode(uint8_t* p, const MapNode& n) {
    // This is the inverse of MapNodeAt, writing the same three words at offsets 0, 4 and 8.
    bytes::putLe32(p, n.laa);
    bytes::putLe32(p + 4, n.faa);
    bytes::putLe32(p + 8, n.sn);
}

uint8_t DataBufferStatus(const uint8_t* reply) {
    return reply[0];
}

uint8_t DataBufferCount(const uint8_t* reply) {
    return reply[1];
}

uint8_t DataBufferUnitState(const uint8_t* reply, size_t unit) {
    // The unit index is not checked against DataBufferCount.
    return reply[8 + unit];
}

const uint8_t* DataBufferUnit(const uint8_t* reply, size_t unit) {
    // The first 4 KiB is the header, so unit 0 begins at byte 4096 and unit 2 at byte 12288.
    return reply + (unit + 1) * kDataBufferUnitBytes;
}

}  // namespace glimora
