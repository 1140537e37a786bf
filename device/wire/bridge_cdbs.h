// The CDBs of the SM2320 bridge's vendor commands and of its CD-ROM area's
// sector commands: 16 bytes each, as named blocks; every byte not named is zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scsi_commands.h"

namespace sealcore {

// The vendor commands' CDB; numbers in it are little-endian.
struct BridgeCdb {
    uint8_t opcode;         // A1, A5, AC or F4
    uint8_t subOpcode;      // A5: handshake variant; AC: B0, B1, D9; F4: sub-command
    uint8_t transferUnits;  // AC B0: the transfer's length / 512
    uint8_t reserved3;
    uint8_t offsetUnits[2];  // AC B0: offset into the send buffer / 512
    uint8_t chunkFlags;      // AC B0: 0x80 on a short (last) chunk
    uint8_t reserved7[6];
    uint8_t infoSubCode;  // A1: which information block
    uint8_t length[2];    // bytes that the command moves
};
static_assert(sizeof(BridgeCdb) == 16);
static_assert(offsetof(BridgeCdb, offsetUnits) == 4 && offsetof(BridgeCdb, chunkFlags) == 6);
static_assert(offsetof(BridgeCdb, infoSubCode) == 13 && offsetof(BridgeCdb, length) == 14);

// Byte 1 of the handshake CDB: who answers the challenge.
enum HandshakeVariant : uint8_t {
    kHandshakeLibrary = 0x00,  // answer under BridgeTextKey
    kHandshakeTool = 0x01,     // the encryption tool's form
};

// A1 00 .. byte 13 sub-code, bytes 14-15 = 512.
Cdb16 ReadBridgeInfoCdb(uint8_t subCode);
// A5 variant .. bytes 14-15 = 4096.
Cdb16 WriteBridgeDataCdb(uint8_t variant);
// AC B0, byte 2 = transfer length / 512, bytes 4-5 = offset in 512-byte units,
// byte 6 = 0x80 on a short (last) chunk.
Cdb16 FirmwareChunkCdb(uint32_t transferLength, uint16_t offsetUnits, bool shortChunk);
// AC B1 .. byte 14 = 16.
Cdb16 UpdateResultCdb();
// AC D9 .. bytes 14-15 = 512.
Cdb16 EraseBridgeCdb();
// F4 sub-command .. bytes 14-15 = payload length.
Cdb16 SecureCommandCdb(uint8_t subCommand, uint16_t payloadLength);

// The CD-ROM area's sector commands; numbers in it are big-endian.
struct CdSectorCdb {
    uint8_t opcode;  // F9 read, FB write
    uint8_t reserved1;
    uint8_t lba[4];
    uint8_t mode;  // 1 or 2
    uint8_t sectorCount[2];
    uint8_t reserved9[7];
};
static_assert(sizeof(CdSectorCdb) == 16);
static_assert(offsetof(CdSectorCdb, lba) == 2 && offsetof(CdSectorCdb, sectorCount) == 7);

// 0xF9 (read) and 0xFB (write) of the CD-ROM area.
Cdb16 VendorSectorCdb(bool write, uint32_t lba, uint16_t sectorCount, uint8_t mode);

}  // namespace sealcore
