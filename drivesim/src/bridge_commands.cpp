// The SM2320 bridge's vendor commands: information read, authorisation
// handshake, firmware download and result, erase, the secure command
// channel (status, password block, protection removal) and the CD-ROM area
// sector commands.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cd_volume.h"
#include "drive_core.h"
#include "drive_store.h"

namespace drivesim {
namespace {

namespace fs = std::filesystem;

// Answers the bridge's vendor SCSI commands on a DriveCore, whose state (challenge, session value,
// authorisation bits, password state, download progress) every handler reads and changes.
// handleBridgeCommand dispatches on CDB byte 0, and for 0xAC on byte 1, to handlers that check the
// CDB shape, direction and length before touching state. The 0xA5 handshake sets the authorisation
// bits that firmware download, erase and CD-ROM sector access require. Firmware chunks go to a
// partial file and are installed once a valid trailing header arrives. The 0xF4 channel enciphers
// its 512-byte blocks with the channel mask XORed with the session value that 0xA1 reports.
constexpr uint32_t kStatusMagic = 0x2320F400;
constexpr uint32_t kCommandMagic = 0x2320F401;
constexpr uint32_t kUnprotectMagic = 0x2320F402;
constexpr uint32_t kImageMagic = 0x65486946;  // "FiHe"
constexpr uint32_t kPayloadEnciphered = 90;   // 'Z'
// Every download chunk but the last carries exactly this many payload bytes.
constexpr size_t kChunk = 16384;
// The image header's size; each chunk command also carries this many bytes after its payload, for
// the checksum and zeros.
constexpr size_t kHeader = 1024;

// Bytes 14-15 of the CDB, little-endian, and every byte in between zero.
bool cdbShape(const Exchange& x, size_t zeroFrom, size_t zeroTo, uint16_t length1415) {
    return x.cdbLength == 16 && allZero(x.cdb, zeroFrom, zeroTo) && le16(x.cdb + 14) == length1415;
}

// Copies at most n bytes with no terminator; a shorter string leaves the rest of the buffer as it
// was, which is zero in every caller here.
void putText(uint8_t* p, const std::string& s, size_t n) {
    std::memcpy(p, s.data(), std::min(s.size(), n));
}

// --- information read (0xA1) ------------------------------------------------

CommandResult bridgeInfo(const DriveCore& core, const Exchange& x) {
    const uint8_t* c = x.cdb;
    uint8_t sub = c[13];
    // Byte 1 and the bytes before byte 13 must be zero, and bytes 14-15 must give 512
    // little-endian; byte 13 picks the reply layout.
    if (c[1] || !allZero(c, 2, 13) || le16(c + 14) != 0x0200) {
        return check(sense::kInvalidFieldInCdb);
    }
    if ((sub != 0 && sub != 8) || x.direction != Direction::In || x.length != 512) {
        return check(sense::kInvalidFieldInCdb);
    }
    // Zero-filled reply: bridge text at 0-11, '-' at 12, version at 13-20, the current challenge
    // at 128-143 and the authorisation bits at 144-147; sub-code 0 adds bytes 436 and 511,
    // sub-code 8 the session value at 308-323.
    uint8_t r[512] = {};
    putText(r, core.id.bridgeText, 12);
    r[12] = '-';
    putText(r + 13, core.st.bridgeVersion, 8);
    std::memcpy(r + 128, core.st.challenge.data(), 16);
    putLe32(r + 144, core.st.authorization);
    if (sub == 0) {
        r[436] = uint8_t(core.id.linkGeneration);
        if (core.id.bridgeDeciphers) r[511] = 'Z';
    } else {
        std::memcpy(r + 308, core.st.sessionValue.data(), 16);
    }
    return replyIn(x, r, sizeof r);
}

// --- authorisation handshake (0xA5) ------------------------------------------

CommandResult handshake(DriveCore& core, const Exchange& x) {
    const uint8_t* c = x.cdb;
    uint8_t variant = c[1];
    // Variant 0 proves the bridge text key and variant 1 the secure channel mask; the host sends
    // 4096 bytes whose first 16 are the challenge enciphered with that key, the rest zero.
    if (variant > 1 || !cdbShape(x, 2, 14, 0x1000)) return check(sense::kInvalidFieldInCdb);
    if (x.direction != Direction::Out || x.length != 4096) return check(sense::kInvalidFieldInCdb);
    BridgeKeys keys = core.effectiveKeys();
    const auto& key = variant == 0 ? keys.bridgeTextKey : keys.secureChannelMask;
    // With no key configured for this variant the answer cannot be checked.
    if (!key) return check(sense::kInternalTargetFailure);

    uint8_t expected[16];
    std::memcpy(expected, core.st.challenge.data(), 16);
    teaEncrypt(expected, 16, *key);
    bool right = std::memcmp(expected, x.data, 16) == 0 && allZero(x.data, 16, 4096);
    // Every answer uses up the challenge, right or wrong.
    core.st.challenge = randomBytes16();
    core.dirty = true;
    // After a wrong answer the host must read the fresh challenge through 0xA1 before trying
    // again.
    if (!right) return check(sense::kInvalidFieldInParameters);
    // The bits accumulate, so both variants can be held at once; a finished firmware download
    // clears them.
    core.st.authorization |= variant == 0 ? kAuthTextKey : kAuthChannelMask;
    return good(x.length);
}

// --- firmware download (0xAC/0xB0) and result (0xAC/0xB1) ----------------------

struct ImageCheck {
    bool ok = false;
    uint32_t payloadLength = 0;
    uint32_t tag = 0;
};

// The header sits at the end of the received data: magic at byte 0, tag at 12, payload length at
// 36. It is valid only when payload plus the 1024-byte header is exactly what arrived, e.g. a
// 30720-byte payload needs 31744 bytes received.
ImageCheck checkHeader(const uint8_t* header, uint64_t received) {
    ImageCheck h;
    h.payloadLength = le32(header + 36);
    h.tag = le32(header + 12);
    h.ok = le32(header) == kImageMagic && uint64_t(h.payloadLength) + kHeader == received;
    return h;
}

// Ends any download: the partial file goes and downloadReceived becomes -1, so a chunk at a
// non-zero offset is out of sequence until offset 0 starts again. Success also passes through
// here, with kUpdateOk as the result.
void abandonDownload(DriveCore& core, uint32_t result) {
    std::error_code ec;
    fs::remove(core.folder / store::kFirmwarePartial, ec);
    core.st.downloadReceived = -1;
    core.st.updateResult = result;
    core.dirty = true;
}

// The whole image has arrived: payload first, the header last.
CommandResult finishDownload(DriveCore& core, uint64_t total) {
    auto text = store::readWhole(core.folder / store::kFirmwarePartial);
    // The file must hold exactly the bytes counted so far, and at least a whole header.
    if (!text || text->size() != total || total < kHeader) {
        abandonDownload(core, kUpdateIncomplete);
        return check(sense::kInternalTargetFailure);
    }
    std::vector<uint8_t> image(text->begin(), text->end());
    uint8_t* header = image.data() + total - kHeader;
    ImageCheck h = checkHeader(header, total);
    // Tag 0 means a plain payload; tag 90 an enciphered one, accepted only by a bridge that
    // deciphers.
    if (!h.ok || (h.tag != 0 && h.tag != kPayloadEnciphered) ||
        (h.tag == kPayloadEnciphered && !core.id.bridgeDeciphers)) {
        abandonDownload(core, kUpdateBadHeader);
        return check(sense::kParameterValueInvalid);
    }
    if (h.tag == kPayloadEnciphered) {
        auto key = core.effectiveKeys().bridgeTextKey;
        if (!key) {
            abandonDownload(core, kUpdateBadHeader);
            return check(sense::kInternalTargetFailure);
        }
        // Only payload bytes from 2048 on are deciphered, so a payload of 2048 bytes or less is
        // used as sent; clearing the tag marks the stored header as plain.
        if (h.payloadLength > 2048) teaDecrypt(image.data() + 2048, h.payloadLength - 2048, *key);
        putLe32(header + 12, 0);
    }
    // Keep the installed image, header first, for whoever checks what arrived.
    std::string installed(reinterpret_cast<const char*>(header), kHeader);
    installed.append(reinterpret_cast<const char*>(image.data()), h.payloadLength);
    if (!store::writeFirmwareImage(core.folder, installed)) {
        abandonDownload(core, kUpdateIncomplete);
        return check(sense::kInternalTargetFailure);
    }
    // The header may name the new version at bytes 16-23.
    std::string version(reinterpret_cast<const char*>(header + 16), 8);
    // Only eight printable, non-blank characters replace the version; anything else keeps the old
    // one.
    bool named =
        std::all_of(version.begin(), version.end(), [](char ch) { return ch > 0x20 && ch < 0x7F; });
    if (named) core.st.bridgeVersion = version;
    abandonDownload(core, kUpdateOk);
    // The bridge restarts into the new firmware and forgets the handshake.
    core.st.authorization = 0;
    return good();
}

CommandResult firmwareChunk(DriveCore& core, const Exchange& x) {
    const uint8_t* c = x.cdb;
    // Byte 2 is the transfer length in 512-byte sectors, bytes 4-5 the offset in 512-byte units
    // (little-endian), byte 6 is 0x80 on the last chunk.
    uint8_t flags = c[6];
    uint64_t offset = uint64_t(le16(c + 4)) * 512;
    if (c[3] || (flags != 0 && flags != 0x80) || !allZero(c, 7, 16)) {
        return check(sense::kInvalidFieldInCdb);
    }
    bool last = flags == 0x80;
    // The data is the chunk followed by 1024 more bytes: a 4-byte little-endian sum of the chunk's
    // 32-bit words, then zeros. A full chunk is 17408 bytes, so byte 2 must be 34.
    if (x.direction != Direction::Out || x.length <= kHeader + 4 || c[2] != x.length / 512) {
        return check(sense::kInvalidFieldInCdb);
    }
    size_t chunk = x.length - kHeader;
    // Only the last chunk may be short.
    if (chunk > kChunk || (!last && chunk != kChunk)) return check(sense::kInvalidFieldInCdb);
    // Requires the variant-0 handshake.
    if (!(core.st.authorization & kAuthTextKey)) return check(sense::kCommandSequenceError);

    // Offset 0 starts a download; any other offset must continue the current one.
    int64_t expected = offset == 0 ? 0 : core.st.downloadReceived;
    // Example: after two full chunks downloadReceived is 32768, so the third must give offset 64
    // (64 × 512). Any mismatch cancels the whole download.
    if (expected < 0 || uint64_t(expected) != offset) {
        abandonDownload(core, kUpdateSequence);
        return check(sense::kCommandSequenceError);
    }
    if (bytes::sumLe32(x.data, chunk / 4) != le32(x.data + chunk) ||
        !allZero(x.data, chunk + 4, x.length)) {
        abandonDownload(core, kUpdateChecksum);
        return check(sense::kParameterValueInvalid);
    }
    // Offset 0 truncates any leftover file, so a restarted download keeps no old bytes.
    int flagsOpen = O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0);
    int fd = ::open((core.folder / store::kFirmwarePartial).c_str(), flagsOpen, 0600);
    bool written = fd >= 0 && pwrite(fd, x.data, chunk, off_t(offset)) == ssize_t(chunk);
    if (fd >= 0) close(fd);
    if (!written) {
        abandonDownload(core, kUpdateIncomplete);
        return check(sense::kInternalTargetFailure);
    }
    uint64_t received = offset + chunk;
    core.st.downloadReceived = int64_t(received);
    // Reported until finishDownload succeeds or the download is abandoned.
    core.st.updateResult = kUpdateIncomplete;
    core.dirty = true;
    if (last) return finishDownload(core, received);

    // A download whose total is a whole number of chunks carries no last-chunk
    // flag: the bridge knows the end by the header the last chunk ends with.
    if (received >= kHeader) {
        // Reads back the last 1024 bytes written and finishes when they form a valid header for
        // the total so far; otherwise the download waits for the next chunk.
        uint8_t tail[kHeader];
        int rfd = ::open((core.folder / store::kFirmwarePartial).c_str(), O_RDONLY | O_CLOEXEC);
        bool read =
            rfd >= 0 && pread(rfd, tail, kHeader, off_t(received - kHeader)) == ssize_t(kHeader);
        if (rfd >= 0) close(rfd);
        if (read && checkHeader(tail, received).ok) {
            CommandResult r = finishDownload(core, received);
            // A failed finish has already abandoned the download.
            if (!r.good()) return r;
        }
    }
    return good(x.length);
}

CommandResult updateResult(const DriveCore& core, const Exchange& x) {
    const uint8_t* c = x.cdb;
    // Bytes 2-13 must be zero and bytes 14-15 give 16. No authorisation is needed, so the result
    // stays readable after a finished download has cleared it.
    if (x.cdbLength != 16 || !allZero(c, 2, 14) || c[14] != 0x10 || c[15]) {
        return check(sense::kInvalidFieldInCdb);
    }
    if (x.direction != Direction::In || x.length != 16) return check(sense::kInvalidFieldInCdb);
    uint8_t r[16] = {};
    // The result fills bytes 0-3; the other 12 stay zero.
    putLe32(r, core.st.updateResult);
    return replyIn(x, r, sizeof r);
}

// --- bridge erase (0xAC/0xD9) --------------------------------------------------

CommandResult erase(DriveCore& core, const Exchange& x) {
    if (!cdbShape(x, 2, 14, 0x0200)) return check(sense::kInvalidFieldInCdb);
    if (x.direction != Direction::In || x.length != 512) return check(sense::kInvalidFieldInCdb);
    // Needs the variant-0 handshake and unlocked data; the reply is 512 zero bytes.
    if (!(core.st.authorization & kAuthTextKey)) return check(sense::kCommandSequenceError);
    if (core.st.dataLocked()) return check(sense::kAccessDenied);
    if (!core.wipeDataArea()) return check(sense::kInternalTargetFailure);
    uint8_t r[512] = {};
    return replyIn(x, r, sizeof r);
}

// --- secure command channel (0xF4) --------------------------------------------

std::array<uint8_t, 80> statusBlock(const DriveCore& core) {
    // Magic at 0, password present at 9, at 10 bit 0 locked and bit 1 last verify failed,
    // failed-unlock count at 11, name at 44-75.
    std::array<uint8_t, 80> s{};
    putLe32(s.data(), kStatusMagic);
    s[9] = core.st.hasPassword() ? 1 : 0;
    s[10] = uint8_t((core.st.dataLocked() ? 1 : 0) | (core.st.lastVerifyFailed ? 2 : 0));
    // Capped, e.g. 300 failures report 255.
    s[11] = uint8_t(std::min<uint32_t>(core.st.failedUnlocks, 255));
    std::memcpy(s.data() + 44, core.st.name.data(), 32);
    return s;
}

CommandResult passwordCommand(DriveCore& core, const uint8_t* b) {
    uint8_t op = b[4];
    const uint8_t* digest = b + 8;
    // Decrypted block: magic 0-3, operation 4, digest 8-23, name 56-87; every other byte from 5 on
    // must be zero, and only op 2 may fill the name field.
    if (op > 3 || !allZero(b, 5, 8) || !allZero(b, 24, 56) || !allZero(b, 88, 512)) {
        return check(sense::kInvalidFieldInParameters);
    }
    State& st = core.st;
    switch (op) {
        case 0:  // unlock
            if (!allZero(b, 56, 88)) return check(sense::kInvalidFieldInParameters);
            // Without a password there is nothing to unlock, and it succeeds.
            if (!st.hasPassword()) return good();
            if (core.passwordMatches(digest)) {
                st.locked = false;
                st.failedUnlocks = 0;
            } else {
                // A wrong password still returns good; the host sees the outcome in the status
                // block's count.
                ++st.failedUnlocks;
            }
            core.dirty = true;
            return good();
        case 1:  // set password: on a fresh drive, or with the old one just verified
            // An all-zero digest cannot become a password.
            if (!allZero(b, 56, 88) || allZero(digest, 0, 16)) {
                return check(sense::kInvalidFieldInParameters);
            }
            // Changing an existing password needs unlocked data and a successful verify.
            if (st.hasPassword() && (st.dataLocked() || !st.verified)) {
                return check(sense::kAccessDenied);
            }
            if (!core.setPassword(digest)) return check(sense::kInternalTargetFailure);
            st.locked = false;
            // Whoever just set the password knows it: until the drive is
            // powered off it takes another one without a verify.
            st.verified = true;
            st.lastVerifyFailed = false;
            st.failedUnlocks = 0;
            return good();
        case 2:  // name
            // The digest field must be zero here.
            if (!allZero(digest, 0, 16)) return check(sense::kInvalidFieldInParameters);
            if (st.dataLocked()) return check(sense::kAccessDenied);
            std::memcpy(st.name.data(), b + 56, 32);
            core.dirty = true;
            return good();
        case 3:  // verify
            if (!allZero(b, 56, 88)) return check(sense::kInvalidFieldInParameters);
            if (st.hasPassword() && core.passwordMatches(digest)) {
                st.lastVerifyFailed = false;
                st.verified = true;
            } else {
                // With no password a verify always fails but counts no failed unlock.
                if (st.hasPassword()) ++st.failedUnlocks;
                st.lastVerifyFailed = true;
                st.verified = false;
            }
            core.dirty = true;
            return good();
    }
    return check(sense::kInvalidFieldInParameters);
}

CommandResult removeProtection(DriveCore& core, const uint8_t* b) {
    // Bytes 4 and 8 must be 1 and every other byte from 5 to 511 zero.
    if (b[4] != 1 || b[8] != 1 || !allZero(b, 5, 8) || !allZero(b, 9, 512)) {
        return check(sense::kInvalidFieldInParameters);
    }
    // No password: nothing to remove.
    if (!core.st.hasPassword()) return good();
    // Without the password the data goes with it: the key that protected it
    // is thrown away.
    if (core.st.dataLocked() && !core.wipeDataArea()) return check(sense::kInternalTargetFailure);
    // Reached with unlocked data, which is kept, or after a successful wipe; a failed wipe returns
    // first and leaves the password set.
    core.clearPassword();
    return good();
}

CommandResult secureCommand(DriveCore& core, const Exchange& x) {
    uint8_t sub = x.cdb[1];
    // Sub-code 0 reads the status block, 1 sends a password command, 2 removes protection; each
    // moves 512 bytes.
    if (sub > 2 || !cdbShape(x, 2, 14, 512) || x.length != 512) {
        return check(sense::kInvalidFieldInCdb);
    }
    Direction want = sub == 0 ? Direction::In : Direction::Out;
    if (x.direction != want) return check(sense::kInvalidFieldInCdb);
    // No authorisation bit is required here, unlike the download, erase and sector commands.
    auto mask = core.effectiveKeys().secureChannelMask;
    if (!mask) return check(sense::kInternalTargetFailure);
    TeaKey key;
    // The key is the mask XORed byte by byte with the session value, which 0xA1 sub-code 8
    // reports.
    for (size_t i = 0; i < 16; ++i) key[i] = (*mask)[i] ^ core.st.sessionValue[i];

    if (sub == 0) {
        uint8_t r[512] = {};
        auto s = statusBlock(core);
        std::memcpy(r, s.data(), s.size());
        // The whole 512 bytes, status block and zero padding, are enciphered.
        teaEncrypt(r, sizeof r, key);
        return replyIn(x, r, sizeof r);
    }
    uint8_t b[512];
    std::memcpy(b, x.data, sizeof b);
    teaDecrypt(b, sizeof b, key);
    uint32_t magic = le32(b);
    // The magic must match the sub-code, so a block built as a password command is refused under
    // sub-code 2.
    if (magic != (sub == 1 ? kCommandMagic : kUnprotectMagic)) {
        return check(sense::kInvalidFieldInParameters);
    }
    CommandResult r = sub == 1 ? passwordCommand(core, b) : removeProtection(core, b);
    // A good result reports all 512 bytes moved.
    if (r.good()) r.transferred = x.length;
    return r;
}

// --- CD-ROM area sectors (0xF9 read, 0xFB write) ---------------------------------

CommandResult cdSectors(DriveCore& core, const Exchange& x) {
    const uint8_t* c = x.cdb;
    bool write = c[0] == 0xFB;
    // Unlike the other commands these fields are big-endian: LBA at bytes 2-5, sector count at
    // 7-8, mode at 6.
    uint64_t lba = be32(c + 2);
    uint64_t count = be16(c + 7);
    uint8_t mode = c[6];
    if (x.cdbLength != 16 || c[1] || (mode != 1 && mode != 2) || !allZero(c, 9, 16)) {
        return check(sense::kInvalidFieldInCdb);
    }
    Direction want = write ? Direction::Out : Direction::In;
    // A zero count passes with any direction and moves nothing.
    if (x.length != count * 512 || (count && x.direction != want)) {
        return check(sense::kInvalidFieldInCdb);
    }
    // Needs the variant-1 handshake.
    if (!(core.st.authorization & kAuthChannelMask)) return check(sense::kCommandSequenceError);
    // Written without lba + count so it cannot overflow: with 1000 sectors, lba 990 takes up to
    // 10.
    if (lba > core.cdSectors() || count > core.cdSectors() - lba)
        return check(sense::kLbaOutOfRange);
    off_t offset = off_t(lba * 512);
    ssize_t n = write ? pwrite(core.cdFd, x.data, x.length, offset)
                      : pread(core.cdFd, x.data, x.length, offset);
    // Any write that does not return 0, even a short or failed one, makes the next cdvolume sync
    // read the area again.
    if (write && n != 0) cdvolume::forget(core);
    if (n != ssize_t(x.length)) {
        // Medium errors: write error for a write, unrecovered read error for a read.
        return check(write ? Sense{0x03, 0x0C, 0x00} : Sense{0x03, 0x11, 0x00});
    }
    return good(x.length);
}

}  // namespace

CommandResult handleBridgeCommand(DriveCore& core, const Exchange& x) {
    // Every command here takes a 16-byte CDB.
    if (x.cdbLength != 16) return check(sense::kInvalidFieldInCdb);
    switch (x.cdb[0]) {
        case 0xA1:
            return bridgeInfo(core, x);
        case 0xA5:
            return handshake(core, x);
        case 0xAC:
            // 0xAC picks its command by CDB byte 1.
            switch (x.cdb[1]) {
                case 0xB0:
                    return firmwareChunk(core, x);
                case 0xB1:
                    return updateResult(core, x);
                case 0xD9:
                    return erase(core, x);
            }
            return check(sense::kInvalidFieldInCdb);
        case 0xF4:
            return secureCommand(core, x);
        case 0xF9:
        case 0xFB:
            return cdSectors(core, x);
    }
    return check(sense::kInvalidOpcode);
}

}  // namespace drivesim
