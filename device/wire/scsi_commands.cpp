/*
 * Builds SCSI command blocks byte by byte and decodes READ CAPACITY replies and sense data into
 * plain numbers. Nothing here sends anything to a device.
 */
#include "scsi_commands.h"

#include "bytes/order.h"

namespace sealcore {

namespace {

// Byte 1 (flags) and byte 6 (group) stay zero. The LBA fills bytes 2-5 and the count bytes 7-8,
// most significant first. For example, lba 0x00012345 with count 8 gives bytes 2-5 = 00 01 23 45
// and bytes 7-8 = 00 08.
Cdb10 rw10(uint8_t op, uint32_t lba, uint16_t count) {
    Cdb10 cdb{};
    cdb[0] = op;
    cdb[2] = static_cast<uint8_t>(lba >> 24);
    cdb[3] = static_cast<uint8_t>(lba >> 16);
    cdb[4] = static_cast<uint8_t>(lba >> 8);
    cdb[5] = static_cast<uint8_t>(lba);
    cdb[7] = static_cast<uint8_t>(count >> 8);
    cdb[8] = static_cast<uint8_t>(count);
    return cdb;
}

}  // namespace

Cdb10 BuildRead10(uint32_t lba, uint16_t sectorCount) {
    return rw10(0x28, lba, sectorCount);
}
Cdb10 BuildWrite10(uint32_t lba, uint16_t sectorCount) {
    return rw10(0x2A, lba, sectorCount);
}

Cdb10 BuildReadCapacity10() {
    Cdb10 cdb{};
    cdb[0] = 0x25;
    return cdb;
}

Cdb16 BuildReadCapacity16() {
    Cdb16 cdb{};
    cdb[0] = 0x9E;
    cdb[1] = 0x10;
    cdb[13] = 32;  // allocation length
    return cdb;
}

Cdb16 BuildTestUnitReady() {
    return Cdb16{};
}

Capacity ParseReadCapacity10(const uint8_t reply[8]) {
    return {uint64_t(bytes::be32(reply)) + 1, bytes::be32(reply + 4)};
}

bool NeedsReadCapacity16(const uint8_t reply[8]) {
    return bytes::be32(reply) == 0xFFFFFFFFu;
}

Capacity ParseReadCapacity16(const uint8_t reply[12]) {
    // Bytes 0-7 hold the 64-bit last LBA, read as two big-endian halves. Bytes 8-11 hold the block
    // length.
    uint64_t last = uint64_t(bytes::be32(reply)) << 32 | bytes::be32(reply + 4);
    return {last + 1, bytes::be32(reply + 8)};
}

uint32_t ScsiSenseCode(const uint8_t* sense, size_t length) {
    if (!sense || length == 0) return 0;
    // Bit 7 is the valid bit; masking it off leaves the response code.
    uint8_t format = sense[0] & 0x7F;
    if (format == 0x72 || format == 0x73) {
        if (length < 4) return 0;
        // Descriptor format keeps the key, ASC and ASCQ in bytes 1-3. For example, key 5, ASC
        // 0x24, ASCQ 0 gives 0x052400.
        return uint32_t(sense[1] & 0x0F) << 16 | uint32_t(sense[2]) << 8 | sense[3];
    }
    // Fixed format keeps the key in byte 2 and ASC/ASCQ in bytes 12-13. A shorter reply yields the
    // key alone, or 0 when even byte 2 is missing.
    if (length < 14) return length > 2 ? uint32_t(sense[2] & 0x0F) << 16 : 0;
    return uint32_t(sense[2] & 0x0F) << 16 | uint32_t(sense[12]) << 8 | sense[13];
}

}  // namespace sealcore
