/*
 * Builds the 16-byte CDBs of the bridge's vendor commands and of the CD-ROM area's sector
 * commands. Each command starts as a zeroed named block, gets its fields set, and is copied byte
 * for byte into a Cdb16.
 */
#include "bridge_cdbs.h"

#include <cstring>

#include "bridge_blocks.h"
#include "bytes/order.h"

namespace sealcore {

namespace {

constexpr uint16_t kInfoLength = sizeof(BridgeInfoBlock);
constexpr uint16_t kEraseReplyLength = 512;
constexpr uint16_t kUpdateResultLength = 16;

// The block is value-initialised, so every byte not set here is zero. The length goes
// little-endian into bytes 14-15, so 512 becomes 00 02.
BridgeCdb bridgeCdb(uint8_t opcode, uint8_t subOpcode, uint16_t length) {
    BridgeCdb cdb{};
    cdb.opcode = opcode;
    cdb.subOpcode = subOpcode;
    bytes::putLe16(cdb.length, length);
    return cdb;
}

// The static_assert stops a block of any other size from compiling, because memcpy copies the
// block's bytes exactly as they are laid out.
template <typename Block>
Cdb16 bytesOf(const Block& block) {
    static_assert(sizeof(Block) == sizeof(Cdb16));
    Cdb16 cdb;
    std::memcpy(cdb.data(), &block, sizeof block);
    return cdb;
}

}  // namespace

Cdb16 ReadBridgeInfoCdb(uint8_t subCode) {
    BridgeCdb cdb = bridgeCdb(0xA1, 0, kInfoLength);
    cdb.infoSubCode = subCode;
    return bytesOf(cdb);
}

Cdb16 WriteBridgeDataCdb(uint8_t variant) {
    return bytesOf(bridgeCdb(0xA5, variant, sizeof(BridgeAuthorizeBlock)));
}

// The length field stays 0 for this command. Instead, the size goes into byte 2 as whole 512-byte
// units, so a 2048-byte transfer gives 4.
Cdb16 FirmwareChunkCdb(uint32_t transferLength, uint16_t offsetUnits, bool shortChunk) {
    BridgeCdb cdb = bridgeCdb(0xAC, 0xB0, 0);
    cdb.transferUnits = static_cast<uint8_t>(transferLength / 512);
    bytes::putLe16(cdb.offsetUnits, offsetUnits);
    cdb.chunkFlags = shortChunk ? 0x80 : 0x00;
    return bytesOf(cdb);
}

Cdb16 UpdateResultCdb() {
    return bytesOf(bridgeCdb(0xAC, 0xB1, kUpdateResultLength));
}

Cdb16 EraseBridgeCdb() {
    return bytesOf(bridgeCdb(0xAC, 0xD9, kEraseReplyLength));
}

Cdb16 SecureCommandCdb(uint8_t subCommand, uint16_t payloadLength) {
    return bytesOf(bridgeCdb(0xF4, subCommand, payloadLength));
}

// Unlike in the vendor CDBs, numbers here are big-endian, so LBA 0x1234 lands as 00 00 12 34 in
// bytes 2-5.
Cdb16 VendorSectorCdb(bool write, uint32_t lba, uint16_t sectorCount, uint8_t mode) {
    CdSectorCdb cdb{};
    cdb.opcode = write ? 0xFB : 0xF9;
    bytes::putBe32(cdb.lba, lba);
    cdb.mode = mode;
    bytes::putBe16(cdb.sectorCount, sectorCount);
    return bytesOf(cdb);
}

}  // namespace sealcore
