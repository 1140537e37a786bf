/*
 * Serialises NVMe submission entries and wraps them for each route. NvmeCommand::bytes and
 * fromBytes convert the 64-byte little-endian entry. The command factories set only the fields
 * their command uses. The route namespaces then place that entry in a miniport control block, or
 * produce the vendor CDBs that carry it across a USB bridge. Throughout, direction 1 means data to
 * the device and 2 means from it; any other value means no data.
 */
#include "nvme_commands.h"

#include <cstring>

#include "bytes/order.h"

namespace sealcore {

// Layout: opcode, flags, command id at 2-3, nsid at 4, dwords 2-3, metadata at 16, PRPs at 24 and
// 32, dwords 10-15 from 40. fromBytes reads the same offsets, so a round trip gives back equal
// fields.
std::array<uint8_t, 64> NvmeCommand::bytes() const {
    std::array<uint8_t, 64> b{};
    b[0] = opcode;
    b[1] = flags;
    b[2] = static_cast<uint8_t>(commandId);
    b[3] = static_cast<uint8_t>(commandId >> 8);
    bytes::putLe32(&b[4], nsid);
    bytes::putLe32(&b[8], cdw2);
    bytes::putLe32(&b[12], cdw3);
    bytes::putLe64(&b[16], metadata);
    bytes::putLe64(&b[24], prp1);
    bytes::putLe64(&b[32], prp2);
    const uint32_t cdw[] = {cdw10, cdw11, cdw12, cdw13, cdw14, cdw15};
    for (int i = 0; i < 6; ++i) bytes::putLe32(&b[40 + 4 * i], cdw[i]);
    return b;
}

NvmeCommand NvmeCommand::fromBytes(const uint8_t b[64]) {
    NvmeCommand c;
    c.opcode = b[0];
    c.flags = b[1];
    c.commandId = static_cast<uint16_t>(b[2] | b[3] << 8);
    c.nsid = bytes::le32(&b[4]);
    c.cdw2 = bytes::le32(&b[8]);
    c.cdw3 = bytes::le32(&b[12]);
    c.metadata = bytes::le64(&b[16]);
    c.prp1 = bytes::le64(&b[24]);
    c.prp2 = bytes::le64(&b[32]);
    c.cdw10 = bytes::le32(&b[40]);
    c.cdw11 = bytes::le32(&b[44]);
    c.cdw12 = bytes::le32(&b[48]);
    c.cdw13 = bytes::le32(&b[52]);
    c.cdw14 = bytes::le32(&b[56]);
    c.cdw15 = bytes::le32(&b[60]);
    return c;
}

// Dword 3 sits at bytes 12-15. Shifting by 17 and masking 0xFF tests bits 17-24 only. Example:
// 0x00010000 (only bit 16) passes, while 0x00020000 fails.
bool NvmeCompletionOk(const uint8_t completion[16]) {
    return ((bytes::le32(completion + 12) >> 17) & 0xFF) == 0;
}

NvmeCommand NvmeAdminFromDeviceCommand(uint8_t command, uint16_t lbaHigh, uint32_t lbaLow,
                                       uint16_t sectorCount) {
    NvmeCommand c;
    // Any other command passes unchanged. Dword 10 is the transfer of sectorCount sectors of
    // kSectorSize bytes, expressed in dwords. The LBA is split with the low 32 bits in dword 14
    // and the high 16 bits in dword 15.
    c.opcode = command == 0xFC ? 0xFE : command;
    c.nsid = 0;
    c.cdw10 = uint32_t(sectorCount) * kSectorSize / 4;
    c.cdw14 = lbaLow;
    c.cdw15 = lbaHigh;
    return c;
}

NvmeCommand NvmeIdentifyCommand(uint32_t cns, uint32_t nsid) {
    NvmeCommand c;
    c.opcode = kNvmeOpIdentify;
    c.nsid = nsid;
    c.cdw10 = cns;
    return c;
}

NvmeCommand NvmeGetLogPageCommand(uint8_t logId, uint32_t length, uint32_t extra, bool withExtra) {
    NvmeCommand c;
    c.opcode = kNvmeOpGetLogPage;
    c.nsid = 0xFFFFFFFF;
    // Zero-based dword count, and only 12 bits are kept. Example: length 4096 gives numd 1023, so
    // dword 10 is logId | 0x03FF0000.
    const uint32_t numd = length / 4 - 1;
    c.cdw10 = logId | (numd & 0xFFF) << 16;
    if (withExtra) c.cdw11 = extra;
    return c;
}

NvmeCommand NvmeFormatCommand(uint32_t nsid, uint32_t cdw10) {
    NvmeCommand c;
    c.opcode = kNvmeOpFormat;
    c.nsid = nsid;
    c.cdw10 = cdw10;
    return c;
}

namespace nvme_mini {

// Only data going to the device enlarges the input side. Every other case sizes it to the header
// plus one byte.
size_t InLength(uint8_t direction, uint32_t length) {
    return direction == 1 && length > 0 ? kDataOffset + length : kDataOffset + 1;
}

size_t OutLength(uint8_t direction, uint32_t length) {
    return direction == 2 && length > 0 ? kDataOffset + length : kDataOffset + 1;
}

// Both sides share one buffer of the larger length. Example: direction 2 with 512 bytes gives in
// 153 and out 664, a 664-byte buffer, 125 at byte 24 and 664 at byte 148. The entry goes at 52,
// and the direction is stored as 0 when no data moves.
std::vector<uint8_t> Build(const NvmeCommand& cmd, const uint8_t* data, uint32_t length,
                           uint8_t direction, uint32_t queue, uint32_t timeoutSeconds) {
    const size_t in = InLength(direction, length);
    const size_t out = OutLength(direction, length);
    std::vector<uint8_t> b(in > out ? in : out, 0);
    bytes::putLe32(&b[0], 28);
    std::memcpy(&b[4], "NvmeMini", 8);
    bytes::putLe32(&b[12], timeoutSeconds);
    bytes::putLe32(&b[16], kControlCode);
    bytes::putLe32(&b[24], static_cast<uint32_t>(in - 28));
    const auto command = cmd.bytes();
    std::memcpy(&b[52], command.data(), command.size());
    bytes::putLe32(&b[132], length == 0 ? 0 : direction);
    bytes::putLe32(&b[136], queue);
    bytes::putLe32(&b[140], length);
    bytes::putLe32(&b[148], static_cast<uint32_t>(out));
    if (direction == 1 && length > 0 && data) std::memcpy(&b[kDataOffset], data, length);
    return b;
}

}  // namespace nvme_mini

namespace intel_nvm {

// The buffer is exactly 164 + length bytes whatever the direction. Byte 24 holds length + 136, the
// size past the 28-byte header. Byte 116 repeats the data offset 164.
std::vector<uint8_t> Build(const NvmeCommand& cmd, const uint8_t* data, uint32_t length,
                           uint8_t direction, uint32_t queue, uint8_t pathId,
                           uint32_t timeoutSeconds) {
    std::vector<uint8_t> b(kDataOffset + length, 0);
    bytes::putLe32(&b[0], 28);
    std::memcpy(&b[4], "IntelNvm", 8);
    bytes::putLe32(&b[12], timeoutSeconds);
    bytes::putLe32(&b[16], kControlCode);
    bytes::putLe32(&b[24], length + 136);
    b[28] = 1;
    b[29] = pathId;
    const auto command = cmd.bytes();
    std::memcpy(&b[32], command.data(), command.size());
    bytes::putLe32(&b[112], queue);
    bytes::putLe32(&b[116], 164);
    bytes::putLe32(&b[120], length);
    if (direction == 1 && length > 0 && data) std::memcpy(&b[kDataOffset], data, length);
    return b;
}

}  // namespace intel_nvm

namespace jmicron {

// A 512-byte block: the "NVME" tag, then the 64-byte entry from offset 8, then zeros.
std::vector<uint8_t> CommandBlock(const NvmeCommand& cmd) {
    std::vector<uint8_t> b(kBlockSize, 0);
    std::memcpy(b.data(), "NVME", 4);
    const auto command = cmd.bytes();
    std::memcpy(&b[8], command.data(), command.size());
    return b;
}

// Byte 1 bit 7 marks an admin command. Byte 4 = 0x02 is the 512-byte block length in the
// big-endian field at bytes 3-5 that DataCdb fills.
Cdb12 CommandCdb(bool admin) {
    Cdb12 cdb{};
    cdb[0] = 0xA1;
    cdb[1] = admin ? 0x80 : 0x00;
    cdb[4] = 0x02;  // 512 bytes
    return cdb;
}

Cdb12 DataCdb(bool admin, uint8_t direction, uint32_t length) {
    Cdb12 cdb{};
    cdb[0] = 0xA1;
    const uint8_t a = admin ? 0x80 : 0x00;
    // Direction 2 becomes 2, direction 1 becomes 3, and anything else becomes 1. The length takes
    // 24 bits big-endian: 4096 becomes 00 10 00.
    cdb[1] = static_cast<uint8_t>(a | (direction == 2 ? 2 : direction == 1 ? 3 : 1));
    cdb[3] = static_cast<uint8_t>(length >> 16);
    cdb[4] = static_cast<uint8_t>(length >> 8);
    cdb[5] = static_cast<uint8_t>(length);
    return cdb;
}

Cdb12 ResponseCdb(bool admin) {
    Cdb12 cdb{};
    cdb[0] = 0xA1;
    cdb[1] = static_cast<uint8_t>((admin ? 0x80 : 0x00) | 0x0F);
    cdb[4] = 0x02;
    return cdb;
}

bool ResponseOk(const uint8_t response[kBlockSize]) {
    // Below 0x20000 means bits 17-31 of that dword are all zero.
    return std::memcmp(response, "NVME", 4) == 0 && bytes::le32(response + 20) < 0x20000;
}

}  // namespace jmicron

namespace bridge_ea {

uint8_t DirectionCode(uint8_t direction) {
    return direction == 2 ? 1 : direction == 1 ? 2 : 0;
}

namespace {
// Common layout: opcode, the fixed byte 0x5A, phase, queue, direction code, and a big-endian
// length at bytes 10-13.
Cdb16 cdb(uint8_t op, uint8_t phase, uint8_t queue, uint8_t direction, uint32_t length) {
    Cdb16 c{};
    c[0] = op;
    c[1] = 0x5A;
    c[2] = phase;
    c[3] = queue;
    c[4] = DirectionCode(direction);
    bytes::putBe32(&c[10], length);
    return c;
}
}  // namespace

Cdb16 CommandCdb(uint8_t queue, uint8_t direction) {
    // The command phase always moves the 64-byte entry.
    return cdb(0xEA, 0x80, queue, direction, 64);
}

Cdb16 DataCdb(uint8_t queue, uint8_t direction, uint32_t length) {
    // A transfer to the device uses opcode 0xEA; a transfer from it, or none, uses 0xEB.
    return cdb(direction == 1 ? 0xEA : 0xEB, 0x81, queue, direction, length);
}

Cdb16 CompletionCdb(uint8_t queue, uint8_t direction) {
    // The completion phase always reads the 16-byte completion entry.
    return cdb(0xEB, 0x82, queue, direction, 16);
}

}  // namespace bridge_ea

namespace realtek {

Cdb16 CommandCdb(uint8_t queue) {
    Cdb16 c{};
    c[0] = 0xE5;
    c[1] = 0x00;
    c[2] = 0x40;
    c[3] = 0xF7;
    c[4] = queue;
    return c;
}

// The length is little-endian, split around the marker at byte 3. Example: 0x00012000 gives byte 1
// = 0x00, byte 2 = 0x20, byte 4 = 0x01, byte 5 = 0x00.
Cdb16 DataCdb(uint8_t direction, uint32_t length) {
    Cdb16 c{};
    c[0] = direction == 2 ? 0xE4 : 0xE5;
    c[1] = static_cast<uint8_t>(length);
    c[2] = static_cast<uint8_t>(length >> 8);
    c[3] = 0xF8;
    c[4] = static_cast<uint8_t>(length >> 16);
    c[5] = static_cast<uint8_t>(length >> 24);
    c[6] = bridge_ea::DirectionCode(direction);
    return c;
}

// Copies bytes 2, 4, 5 and 6 of the matching data CDB. Byte 1 becomes 0x10, so the lowest length
// byte is not carried over.
Cdb16 CompletionCdb(uint8_t direction, uint32_t length) {
    Cdb16 data = DataCdb(direction, length);
    Cdb16 c{};
    c[0] = 0xE4;
    c[1] = 0x10;
    c[2] = data[2];
    c[3] = 0xF9;
    c[4] = data[4];
    c[5] = data[5];
    c[6] = data[6];
    return c;
}

}  // namespace realtek

// Reads all 4096 bytes from raw. Example: FLBAS 0x01 with DPS and DPC zero gives 0x201, which is
// format 1 with only the erase bit set.
uint32_t FormatNvmCdw10(const uint8_t* raw) {
    NvmeNamespaceData ns;
    std::memcpy(&ns, raw, sizeof ns);
    const uint8_t flbas = ns.formattedLbaSize;
    const uint8_t dpc = ns.protectionCapabilities;
    const uint8_t dps = ns.protectionSettings;
    uint32_t cdw10 = flbas & 0x0F;             // LBA format
    cdw10 |= uint32_t((flbas >> 4) & 1) << 4;  // metadata settings
    cdw10 |= uint32_t(dps & 0x07) << 5;        // protection information
    cdw10 |= uint32_t((dpc >> 3) & 1) << 8;    // protection information location
    cdw10 |= 1u << 9;                          // secure erase: user data erase
    return cdw10;
}

}  // namespace sealcore
