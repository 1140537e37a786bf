/*
 * Turns an AtaCommand into wire form for two routes. BuildSatCdb writes an ATA PASS-THROUGH(16)
 * block. BuildAtaPassThrough fills the 40-byte task-file request, and SatCdbFromPassThrough can
 * copy those registers back into a 16-byte block. ClassifyAtaCommand decides 28- or 48-bit and PIO
 * or DMA for the request, while SatProtocolForCommand picks the SAT protocol for the CDB from its
 * own lists. The rest reads results: the ATA status from sense data and the byte-swapped text
 * fields of IDENTIFY DEVICE data, plus the fixed 12-byte IDENTIFY CDB.
 */
#include "ata_commands.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace sealcore {

namespace {

bool in(uint8_t v, std::initializer_list<uint8_t> set) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

uint8_t byteOf(uint64_t v, int shift) {
    return static_cast<uint8_t>(v >> shift);
}

}  // namespace

// Both kNoData and kDataOut take the first branch, and a command in none of the lists gets 4
// whatever its direction; the result is the bare protocol number, which BuildSatCdb shifts left by
// one.
uint8_t SatProtocolForCommand(uint8_t command, uint8_t direction) {
    if (direction != kDataIn) {
        if (in(command, {0x06, 0x35, 0x3D, 0x57, 0xCA, 0xEB})) return 11;
        if (in(command, {0x30, 0x34, 0x3F, 0x92, 0xE8, 0xF1, 0xF2, 0xF4, 0xF6, 0xFD})) return 5;
        if (in(command, {0x61, 0x64})) return 12;
    } else {
        if (in(command, {0x25, 0x47, 0xC8, 0xE9})) return 10;
        if (in(command, {0x60, 0x65})) return 12;
    }
    return 4;
}

Cdb16 BuildSatCdb(const AtaCommand& cmd) {
    const uint64_t lba = uint64_t(cmd.lbaHigh) << 32 | cmd.lbaLow;
    Cdb16 cdb{};
    cdb[0] = 0x85;
    // A zero count always means no data, whatever cmd.direction says; 0x07 is protocol 3 shifted
    // left with the extend bit, and 0x0E and 0x06 below differ only in bit 0x08, the to-host
    // direction bit.
    if (cmd.sectorCount == 0) {
        cdb[1] = 0x07;  // protocol 3, non-data
        cdb[2] = 0x04;
    } else {
        cdb[1] = static_cast<uint8_t>(SatProtocolForCommand(cmd.command, cmd.direction) << 1 | 1);
        cdb[2] = cmd.direction == kDataIn ? 0x0E : 0x06;
    }
    // Odd indexes 3 to 11 take the high-order bytes and even indexes 4 to 12 the low-order ones;
    // for example lba 0x123456 in the else branch gives cdb[8]=0x56, cdb[10]=0x34, cdb[12]=0x12,
    // with cdb[7], [9] and [11] zero.
    cdb[3] = byteOf(cmd.features, 8);
    cdb[4] = byteOf(cmd.features, 0);
    cdb[6] = byteOf(cmd.sectorCount, 0);
    // Example: count 0x0123 at offset lba 0x0400 gives cdb[6]=0x23, cdb[8]=0x01, cdb[10]=0x00,
    // cdb[12]=0x04, cdb[7]=0x00, while cdb[5], [9] and [11] stay zero.
    if (cmd.command == 0x92) {
        // DOWNLOAD MICROCODE carries the block count in the LBA registers.
        cdb[7] = byteOf(lba, 16);
        cdb[8] = byteOf(cmd.sectorCount, 8);
        cdb[10] = byteOf(lba, 0);
        cdb[12] = byteOf(lba, 8);
    } else {
        cdb[5] = byteOf(cmd.sectorCount, 8);
        cdb[7] = byteOf(lba, 24);
        cdb[8] = byteOf(lba, 0);
        cdb[9] = byteOf(lba, 32);
        cdb[10] = byteOf(lba, 8);
        cdb[11] = byteOf(lba, 40);
        cdb[12] = byteOf(lba, 16);
    }
    cdb[13] = cmd.device;
    cdb[14] = cmd.command;
    return cdb;
}

AtaCommandClass ClassifyAtaCommand(uint8_t command) {
    // Any opcode below 0x20 or above 0xFD, or absent from the lists, is treated as 28-bit PIO;
    // this class alone sets the LBA48 and DMA flags in BuildAtaPassThrough.
    if (command < 0x20 || command > 0xFD) return AtaCommandClass::Pio28;
    if (in(command, {0x24, 0x2F, 0x34, 0x3F, 0xEA, 0xFC, 0xFD})) return AtaCommandClass::Pio48;
    if (in(command, {0x25, 0x35, 0x3D, 0x47, 0x57})) return AtaCommandClass::Dma48;
    if (in(command, {0xC8, 0xCA, 0xE9, 0xEB})) return AtaCommandClass::Dma28;
    return AtaCommandClass::Pio28;
}

AtaPassThroughRequest BuildAtaPassThrough(const AtaCommand& cmd) {
    const uint64_t lba = uint64_t(cmd.lbaHigh) << 32 | cmd.lbaLow;
    const AtaCommandClass cls = ClassifyAtaCommand(cmd.command);
    AtaPassThroughRequest r;
    // The length is sectorCount sectors of kSectorSize, so a zero count means no data buffer at
    // all.
    r.dataTransferLength = uint32_t(cmd.sectorCount) * kSectorSize;
    r.timeOutValue = 10;

    AtaTaskFile& cur = r.currentTaskFile;
    cur.features = byteOf(cmd.features, 0);
    cur.sectorCount = byteOf(cmd.sectorCount, 0);
    // Same register shuffle as BuildSatCdb for 0x92; that opcode is in none of
    // ClassifyAtaCommand's lists, so it stays 28-bit and the previous task file stays zeroed.
    if (cmd.command == 0x92) {
        cur.lbaLow = byteOf(cmd.sectorCount, 8);
        cur.lbaMid = byteOf(lba, 0);
        cur.lbaHigh = byteOf(lba, 8);
    } else {
        cur.lbaLow = byteOf(lba, 0);
        cur.lbaMid = byteOf(lba, 8);
        cur.lbaHigh = byteOf(lba, 16);
    }
    cur.device = cmd.device;
    cur.command = cmd.command;
    if (IsLba48(cls)) {
        AtaTaskFile& prev = r.previousTaskFile;
        prev.features = byteOf(cmd.features, 8);
        prev.sectorCount = byteOf(cmd.sectorCount, 8);
        prev.lbaLow = byteOf(lba, 24);
        prev.lbaMid = byteOf(lba, 32);
        prev.lbaHigh = byteOf(lba, 40);
    }

    // A positive count with kNoData still counts as data-out, data-in is chosen only for a
    // positive count with kDataIn, and kAtaFlagsDrdyRequired is never set here.
    uint16_t flags = 0;
    if (cmd.sectorCount > 0 && cmd.direction != kDataIn) {
        flags = kAtaFlagsDataOut;
    } else if (r.dataTransferLength > 0) {
        flags = kAtaFlagsDataIn;
    }
    if (IsDma(cls)) flags |= kAtaFlagsUseDma;
    if (IsLba48(cls)) flags |= kAtaFlags48BitCommand;
    r.ataFlags = flags;
    return r;
}

Cdb16 SatCdbFromPassThrough(const AtaPassThroughRequest& request, uint8_t direction) {
    const uint16_t flags = request.ataFlags;
    // The flags' data-in and data-out bits are not read: the direction argument alone decides
    // between PIO protocols 4 and 5 and sets the byte-2 direction bit, while DMA gives 6 either
    // way.
    uint8_t protocol = 3;  // non-data
    if (request.dataTransferLength > 0) {
        if (flags & kAtaFlagsUseDma) {
            protocol = 6;
        } else {
            protocol = direction == kDataIn ? 4 : 5;
        }
    }
    const AtaTaskFile& cur = request.currentTaskFile;
    const AtaTaskFile& prev = request.previousTaskFile;
    Cdb16 cdb{};
    cdb[0] = 0x85;
    // The extend bit follows the 48-bit flag; a 28-bit request built by BuildAtaPassThrough has a
    // zeroed previous task file, so the odd indexes below come out zero.
    cdb[1] = static_cast<uint8_t>(protocol << 1 | ((flags & kAtaFlags48BitCommand) ? 1 : 0));
    cdb[2] = request.dataTransferLength == 0 ? 0x04 : direction == kDataIn ? 0x0E : 0x06;
    cdb[3] = prev.features;
    cdb[4] = cur.features;
    cdb[5] = prev.sectorCount;
    cdb[6] = cur.sectorCount;
    cdb[7] = prev.lbaLow;
    cdb[8] = cur.lbaLow;
    cdb[9] = prev.lbaMid;
    cdb[10] = cur.lbaMid;
    cdb[11] = prev.lbaHigh;
    cdb[12] = cur.lbaHigh;
    cdb[13] = cur.device;
    cdb[14] = cur.command;
    return cdb;
}

std::optional<uint8_t> AtaStatusFromSense(const uint8_t* sense, size_t length) {
    if (!sense || length < 8) return std::nullopt;
    const uint8_t format = sense[0] & 0x7F;
    if (format == 0x72 || format == 0x73) {
        // Descriptor format: byte 7 is the additional length, descriptors start at byte 8, and
        // each is 2 plus its own length byte long; for example sense[7]=14 with a descriptor 09 0C
        // at byte 8 gives end 22, size 14 and the status from sense[21].
        size_t end = std::min(length, size_t(8) + sense[7]);
        for (size_t d = 8; d + 1 < end;) {
            const size_t size = size_t(2) + sense[d + 1];
            if (sense[d] == 0x09 && d + 13 < end && size >= 14) return sense[d + 13];
            d += size;
        }
        return std::nullopt;
    }
    // Fixed format: "ATA pass-through information available" puts the
    // registers into the information field (error, status, device, count).
    if ((format == 0x70 || format == 0x71) && length >= 14 && sense[12] == 0x00 &&
        sense[13] == 0x1D) {
        // Byte 4 is the second byte of the information field, the status in the register order
        // named above.
        return sense[4];
    }
    return std::nullopt;
}

std::string TrimAtaString(const uint8_t* text, size_t length, bool swap) {
    std::string s(reinterpret_cast<const char*>(text), length);
    if (swap) {
        // An odd last byte is left unswapped; the cut at the first zero happens after the swap,
        // and a field of only blanks returns an empty string.
        for (size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    }
    auto end = s.find('\0');
    if (end != std::string::npos) s.resize(end);
    size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    size_t last = s.find_last_not_of(' ');
    return s.substr(first, last - first + 1);
}

namespace {

std::string swappedText(const uint8_t* field, size_t length) {
    std::string text;
    // Bytes are taken in pairs and swapped, and an odd final byte is dropped; nothing is trimmed,
    // and a field with no zero byte is kept whole because find returns npos.
    for (size_t i = 0; i + 1 < length; i += 2) {
        text.push_back(static_cast<char>(field[i + 1]));
        text.push_back(static_cast<char>(field[i]));
    }
    return text.substr(0, text.find('\0'));
}

}  // namespace

IdentifyTexts ParseIdentifyTexts(const uint8_t identify[512]) {
    AtaIdentifyData data;
    // Copying into the struct reads the fields at the fixed offsets that the header's
    // static_asserts check: serial 20, firmware 46, model 54.
    std::memcpy(&data, identify, sizeof data);
    return {swappedText(data.model, sizeof data.model),
            swappedText(data.serial, sizeof data.serial),
            swappedText(data.firmware, sizeof data.firmware)};
}

std::array<uint8_t, 12> AtaIdentifyCdb() {
    // Zero-initialised, so the LBA bytes, the reserved byte and control stay 0; the memcpy works
    // because the struct is exactly twelve single-byte fields.
    SatCdb12 cdb{};
    cdb.opcode = 0xA1;
    cdb.protocol = 0x08;  // PIO data-in
    cdb.flags = 0x0A;     // to the host, in blocks, count in the sector count
    cdb.features = 0xD0;
    cdb.sectorCount = 0x01;
    cdb.device = 0xE0;
    cdb.command = 0xEC;
    std::array<uint8_t, 12> out;
    std::memcpy(out.data(), &cdb, sizeof cdb);
    return out;
}

}  // namespace sealcore
