// The standard SCSI commands of both logical units and the dispatcher.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "drive_core.h"

namespace drivesim {
namespace {

// Block length of the CD-ROM unit, which also sets the size of its LBAs. The data unit uses
// 512-byte blocks throughout.
constexpr uint32_t kCdBlock = 2048;

// Pads with spaces or truncates to exactly n bytes. INQUIRY text fields are fixed-width and
// space-filled, and the memcpy calls below copy exactly n bytes from the result.
std::string padded(std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
}

// Answers either a vital product data page (EVPD set) or the 96-byte standard data. Either reply
// is then cut to the allocation length in CDB bytes 3-4. A zero allocation length gives an empty
// reply.
CommandResult inquiry(const DriveCore& core, const Exchange& x) {
    const uint8_t* c = x.cdb;
    bool evpd = c[1] & 1;
    uint8_t page = c[2];
    size_t alloc = be16(c + 3);
    // Every bit of byte 1 except EVPD is reserved. A page code is only meaningful when EVPD is
    // set.
    if ((c[1] & 0xFE) || (!evpd && page)) return check(sense::kInvalidFieldInCdb);
    std::vector<uint8_t> r;
    if (evpd) {
        if (page == 0x00) {
            // Supported-pages page: page length 2, listing pages 00h and 80h and no others.
            r = {0x00, 0x00, 0x00, 0x02, 0x00, 0x80};
        } else if (page == 0x80) {
            std::string sn = core.id.serial;
            // Unit serial number page. Byte 3 holds the serial's length and the serial text
            // follows the 4-byte header.
            r = {0x00, 0x80, 0x00, uint8_t(sn.size())};
            r.insert(r.end(), sn.begin(), sn.end());
        } else {
            return check(sense::kInvalidFieldInCdb);
        }
        // Byte 0 is the peripheral device type: 05h is the CD/DVD type, and the data unit keeps
        // 00h for direct access.
        if (x.lun == Lun::CdRom) r[0] = 0x05;
    } else {
        r.assign(96, 0);
        bool cd = x.lun == Lun::CdRom;
        r[0] = cd ? 0x05 : 0x00;
        // Bit 7 of byte 1 is RMB. The CD unit always sets it; the data unit sets it only when the
        // identity marks the medium removable.
        r[1] = cd || core.id.removableMedium ? 0x80 : 0x00;  // removable media
        // Version 06h (SPC-4); byte 3 gives response data format 2.
        r[2] = 0x06;
        r[3] = 0x02;
        // Additional length counts the bytes after byte 4: 96 - 5 = 91.
        r[4] = uint8_t(r.size() - 5);
        std::string vendor = padded(core.id.usbManufacturer, 8);
        std::string product = padded(cd ? core.id.usbProduct + " CD" : core.id.usbProduct, 16);
        // A bridge in front of an NVMe drive answers with its own texts.
        if (const BridgeFace* face = bridgeFace(core.id.nvmeBridge)) {
            vendor = padded(std::string(face->inquiryVendor), 8);
            product = padded(std::string(face->inquiryProduct), 16);
            // Bytes 36-37 are the vendor-specific area that follows the revision field.
            r[36] = face->inquiryVendorSpecific[0];
            r[37] = face->inquiryVendorSpecific[1];
        }
        const std::string& fw = core.id.firmwareVersion;
        // Keeps the last four characters of the firmware version, so "KRV10B07" becomes revision
        // "0B07".
        std::string revision = padded(fw.size() > 4 ? fw.substr(fw.size() - 4) : fw, 4);
        std::memcpy(&r[8], vendor.data(), 8);
        std::memcpy(&r[16], product.data(), 16);
        std::memcpy(&r[32], revision.data(), 4);
    }
    // Cuts the reply to the host's allocation length. In the tests, 64 bytes are returned from the
    // 96 built.
    r.resize(std::min(r.size(), alloc));
    return replyIn(x, r.data(), r.size());
}

// READ CAPACITY(10) for opcode 25h. Otherwise SERVICE ACTION IN(16) with service action 10h. Both
// report the last LBA and the block length of the addressed unit.
CommandResult readCapacity(const DriveCore& core, const Exchange& x) {
    const uint8_t* c = x.cdb;
    bool cd = x.lun == Lun::CdRom;
    uint64_t blocks = cd ? core.id.cdromBytes / kCdBlock : core.sectors();
    uint32_t blockLength = cd ? kCdBlock : 512;
    if (c[0] == 0x25) {
        if (!allZero(c, 1, 9)) return check(sense::kInvalidFieldInCdb);
        uint8_t r[8];
        // Reads both CD-ROM bytes and sector counts in one pass. The value returned is the last
        // LBA, not a block count, and it is capped at FFFFFFFFh. A 4 TB drive has 7814037168
        // sectors, so its last LBA is 7814037167 (1D1C0BEAFh), which does not fit in 32 bits. READ
        // CAPACITY(10) then reports FFFFFFFFh, and the host must ask again with READ CAPACITY(16).
        putBe32(r, blocks - 1 > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(blocks - 1));
        putBe32(r + 4, blockLength);
        return replyIn(x, r, sizeof r);
    }
    // The 16-byte form needs service action 10h in the low five bits of byte 1 and a zero byte 14.
    if (x.cdbLength != 16 || (c[1] & 0x1F) != 0x10 || !allZero(c, 2, 10) || c[14]) {
        return check(sense::kInvalidFieldInCdb);
    }
    uint8_t r[32] = {};
    putBe64(r, blocks - 1);
    putBe32(r + 8, blockLength);
    // The reply is the smaller of 32 bytes and the allocation length in bytes 10-13. An allocation
    // of 12 returns the 8-byte last LBA plus the 4-byte block length.
    return replyIn(x, r, std::min<size_t>(sizeof r, be32(c + 10)));
}

// READ/WRITE (10) and (16) on either unit.
CommandResult transfer(DriveCore& core, const Exchange& x) {
    const uint8_t* c = x.cdb;
    // 2Ah and 8Ah are WRITE(10)/(16); 28h and 88h are the matching reads.
    bool write = c[0] == 0x2A || c[0] == 0x8A;
    bool cd = x.lun == Lun::CdRom;
    uint64_t lba;
    uint64_t count;
    // The (10) form has a 32-bit LBA in bytes 2-5 and a 16-bit count in bytes 7-8. The (16) form
    // has a 64-bit LBA in bytes 2-9 and a 32-bit count in bytes 10-13.
    if (c[0] == 0x28 || c[0] == 0x2A) {
        if (x.cdbLength < 10) return check(sense::kInvalidFieldInCdb);
        lba = be32(c + 2);
        count = be16(c + 7);
    } else {
        if (x.cdbLength != 16) return check(sense::kInvalidFieldInCdb);
        lba = be64(c + 2);
        count = be32(c + 10);
    }
    // No protection information on this drive.
    if (c[1] & 0xE0) return check(sense::kInvalidFieldInCdb);
    uint32_t block = cd ? kCdBlock : 512;
    uint64_t blocks = cd ? core.id.cdromBytes / kCdBlock : core.sectors();
    Direction want = write ? Direction::Out : Direction::In;
    // The host's direction and buffer size must match the CDB exactly. READ(10) with count 2 on
    // the data unit needs 1024 bytes of data-in, so count 3 with a 1024-byte buffer is refused.
    if (count && (x.direction != want || x.length != count * block)) {
        return check(sense::kInvalidFieldInCdb);
    }
    // A zero count moves nothing, so any buffer length is a mismatch.
    if (!count && x.length) return check(sense::kInvalidFieldInCdb);
    // Written so that lba + count cannot overflow. With last LBA 1953525167, count 1 is allowed,
    // but count 2 exceeds the one block left.
    if (lba > blocks || count > blocks - lba) return check(sense::kLbaOutOfRange);
    // Only the data unit is locked, so the CD unit stays readable while a password lock is active.
    // Range errors are reported before the lock.
    if (!cd && core.st.dataLocked()) return check(sense::kAccessDenied);
    if (cd && write) return check(sense::kInvalidOpcode);

    int fd = cd ? core.cdFd : core.dataFd;
    // Byte offset into the unit's backing file.
    off_t offset = off_t(lba * block);
    size_t done = 0;
    // pread and pwrite may move fewer bytes than asked, so the loop resumes at offset + done until
    // the whole buffer is done.
    while (done < x.length) {
        ssize_t n = write ? pwrite(fd, x.data + done, x.length - done, offset + off_t(done))
                          : pread(fd, x.data + done, x.length - done, offset + off_t(done));
        if (n < 0) {
            // Sense key 03h (MEDIUM ERROR), with ASC 0Ch for a write error and 11h for an
            // unrecovered read error.
            return check(write ? Sense{0x03, 0x0C, 0x00} : Sense{0x03, 0x11, 0x00});
        }
        if (n == 0) {  // past the end of a shrunk image: the drive reads zeros
            std::memset(x.data + done, 0, x.length - done);
            done = x.length;
            break;
        }
        done += size_t(n);
    }
    // Reports the byte count actually handled, which is the full buffer on success.
    return good(done);
}

CommandResult testUnitReady(const Exchange& x) {
    // Every CDB byte after the opcode must be zero and no data may be attached. This accepts both
    // the 6-byte and 16-byte forms hosts send.
    if (!allZero(x.cdb, 1, x.cdbLength) || x.length) return check(sense::kInvalidFieldInCdb);
    return good();
}

}  // namespace

// Maps a CDB to the kind name that fault rules are matched against through kindMatches. Every
// literal returned here also appears in commandKinds.
std::string_view classifyScsi(const Exchange& x) {
    const uint8_t* c = x.cdb;
    switch (c[0]) {
        case 0x00:
            return "test-unit-ready";
        case 0x12:
            return "inquiry";
        case 0x25:
            return "read-capacity";
        case 0x9E:
            // 9Eh is only a capacity read when its service action is 10h.
            return (c[1] & 0x1F) == 0x10 ? "read-capacity" : "other";
        case 0x28:
        case 0x88:
            return x.lun == Lun::CdRom ? "cd-read" : "read";
        case 0x2A:
        case 0x8A:
            // The CD unit refuses writes, so they count as "other".
            return x.lun == Lun::CdRom ? "other" : "write";
    }
    // Only the standard opcodes above are named for the CD unit. The NVMe bridge's classification,
    // when it has one, takes precedence over the ATA and vendor opcodes below.
    if (x.lun == Lun::CdRom) return "other";
    if (auto bridged = classifyNvmeBridge(x)) return *bridged;
    // Names an ATA command by its command register value.
    auto ataKind = [](uint8_t command) -> std::string_view {
        switch (command) {
            case 0xEC:
                return "identify";
            case 0xB0:
                return "smart";
            case 0xFC:
            case 0xFD:
                return "vendor";
            case 0x92:
                return "download";
            case 0x25:
                return "read";
            case 0x35:
                return "write";
            case 0xF4:
                return "ata-erase";
            case 0xF1:
            case 0xF2:
            case 0xF3:
            case 0xF5:
            case 0xF6:
                return "ata-security";
        }
        return "ata";
    };
    switch (c[0]) {
        case 0x85:
            // ATA PASS-THROUGH(16) carries the ATA command in byte 14; the 12-byte A1h form
            // carries it in byte 9.
            return x.cdbLength == 16 ? ataKind(c[14]) : "other";
        case 0xA1:
            if (x.cdbLength == 12) return ataKind(c[9]);
            // A 16-byte A1h CDB is the bridge's information read, not an ATA pass-through.
            return x.cdbLength == 16 ? "bridge-info" : "other";
        case 0xA5:
            return "handshake";
        case 0xAC:
            // The kind depends on the sub-code in byte 1.
            return c[1] == 0xB0   ? "firmware"
                   : c[1] == 0xB1 ? "update-result"
                   : c[1] == 0xD9 ? "erase"
                                  : "other";
        case 0xF4:
            return c[1] == 0   ? "status"
                   : c[1] == 1 ? "password"
                   : c[1] == 2 ? "unprotect"
                               : "other";
        case 0xF9:
            return "cd-read";
        case 0xFB:
            return "cd-write";
    }
    return "other";
}

// Opcodes both units share. MODE SENSE(6)/(10) go to handleModeSense; any other opcode gets
// INVALID OPERATION CODE.
CommandResult handleBlockCommand(DriveCore& core, const Exchange& x) {
    switch (x.cdb[0]) {
        case 0x00:
            return testUnitReady(x);
        case 0x12:
            return inquiry(core, x);
        case 0x25:
        case 0x9E:
            return readCapacity(core, x);
        case 0x28:
        case 0x2A:
        case 0x88:
        case 0x8A:
            return transfer(core, x);
        case 0x1A:
        case 0x5A:
            return handleModeSense(core, x);
    }
    return check(sense::kInvalidOpcode);
}

// Routes in a fixed order: first the shared standard opcodes on either unit, then the CD unit's
// own handler, then the NVMe bridge, and last the ATA pass-through and vendor bridge commands.
CommandResult handleScsi(DriveCore& core, const Exchange& x) {
    switch (x.cdb[0]) {
        case 0x00:
        case 0x12:
        case 0x25:
        case 0x9E:
        case 0x28:
        case 0x2A:
        case 0x88:
        case 0x8A:
        case 0x1A:
        case 0x5A:
            return handleBlockCommand(core, x);
    }
    if (x.lun == Lun::CdRom) return handleCdCommand(core, x);
    // An NVMe drive in a USB enclosure: its bridge takes the rest.
    if (!core.id.nvmeBridge.empty()) return handleNvmeBridge(core, x);
    // A drive with a vendor controller has no USB bridge to answer the
    // bridge's own commands.
    if (core.id.hasController() && x.cdb[0] != 0x85 && !(x.cdb[0] == 0xA1 && x.cdbLength == 12)) {
        return check(sense::kInvalidOpcode);
    }
    switch (x.cdb[0]) {
        case 0x85:
            return handleAtaPassThrough(core, x);
        case 0xA1:
            // For A1h, the CDB length decides: 12 bytes means ATA PASS-THROUGH, any other length
            // is a bridge command.
            return x.cdbLength == 12 ? handleAtaPassThrough(core, x) : handleBridgeCommand(core, x);
        case 0xA5:
        case 0xAC:
        case 0xF4:
        case 0xF9:
        case 0xFB:
            return handleBridgeCommand(core, x);
    }
    return check(sense::kInvalidOpcode);
}

}  // namespace drivesim
