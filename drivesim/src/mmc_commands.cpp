// MODE SENSE of both logical units, and the MMC commands the CD-ROM unit
// answers as a CD-ROM drive holding one pressed data disc: the kernel's sd and
// sr drivers and udev's cdrom_id ask them of every drive that arrives.
#include <algorithm>
#include <vector>

#include "drive_core.h"

namespace drivesim {
namespace {

constexpr uint32_t kCdBlock = 2048;
constexpr uint16_t kProfileCdRom = 0x0008;
constexpr uint8_t kDataTrack = 0x14;   // ADR 1 (Q sub-channel position), control 4 (data)
constexpr uint16_t kReadSpeed = 4234;  // kB/s: 24x

// Caching: no volatile write cache (WCE 0), the read cache on (RCD 0).
std::vector<uint8_t> cachingPage() {
    std::vector<uint8_t> p(20, 0);
    p[0] = 0x08;
    p[1] = 0x12;
    return p;
}

// CD/DVD capabilities and mechanical status: reads CD-ROM media, writes
// none, a tray it does not eject, the medium lockable; the read speed.
std::vector<uint8_t> capabilitiesPage(bool prevented) {
    std::vector<uint8_t> p(22, 0);
    p[0] = 0x2A;
    p[1] = 0x14;
    p[6] = 0x20 | 0x01 | (prevented ? 0x02 : 0x00);
    putBe16(&p[8], kReadSpeed);
    putBe16(&p[14], kReadSpeed);
    return p;
}

// The reply cut to the allocation length: bytes 7-8 of a 10-byte CDB, byte 4
// of a 6-byte one.
CommandResult replyAllocated(const Exchange& x, const std::vector<uint8_t>& r,
                             bool tenByte = true) {
    const size_t alloc = tenByte ? be16(x.cdb + 7) : x.cdb[4];
    return replyIn(x, r.data(), std::min(r.size(), alloc));
}

void putAddress(uint8_t* p, uint32_t lba, bool msf) {
    if (!msf) {
        putBe32(p, lba);
        return;
    }
    const uint32_t frames = lba + 150;
    p[0] = 0;
    p[1] = uint8_t(frames / (75 * 60));
    p[2] = uint8_t(frames / 75 % 60);
    p[3] = uint8_t(frames % 75);
}

// READ TOC/PMA/ATIP: the table of contents (format 0) and the session
// information (format 1) of a disc with one session and one data track.
CommandResult readToc(const DriveCore& core, const Exchange& x) {
    const uint8_t* c = x.cdb;
    if (x.cdbLength < 10) return check(sense::kInvalidFieldInCdb);
    const bool msf = c[1] & 0x02;
    uint8_t format = c[2] & 0x0F;
    // The format of the older drives, in the control byte.
    if (format == 0) format = c[9] >> 6;
    const uint8_t track = c[6];
    const uint32_t leadOut = uint32_t(core.id.cdromBytes / kCdBlock);
    std::vector<uint8_t> r = {0, 0, 1, 1};
    auto descriptor = [&](uint8_t number, uint32_t lba) {
        uint8_t d[8] = {0, kDataTrack, number, 0};
        putAddress(d + 4, lba, msf);
        r.insert(r.end(), d, d + 8);
    };
    if (format == 0) {
        if (track > 1 && track != 0xAA) return check(sense::kInvalidFieldInCdb);
        if (track <= 1) descriptor(1, 0);
        descriptor(0xAA, leadOut);
    } else if (format == 1) {
        descriptor(1, 0);
    } else {
        return check(sense::kInvalidFieldInCdb);
    }
    putBe16(&r[0], uint16_t(r.size() - 2));
    return replyAllocated(x, r);
}

// READ DISC INFORMATION, standard disc information: a complete disc, one
// complete session, track 1 its first and last track.
CommandResult readDiscInformation(const Exchange& x) {
    const uint8_t* c = x.cdb;
    if (x.cdbLength < 10 || (c[1] & 0x07) != 0) return check(sense::kInvalidFieldInCdb);
    std::vector<uint8_t> r(34, 0);
    putBe16(&r[0], uint16_t(r.size() - 2));
    r[2] = 0x0E;                  // last session complete, disc complete
    r[3] = 1;                     // first track on the disc
    r[4] = 1;                     // sessions
    r[5] = 1;                     // first track of the last session
    r[6] = 1;                     // last track of the last session
    putBe32(&r[16], 0xFFFFFFFF);  // no next session's lead-in
    putBe32(&r[20], 0xFFFFFFFF);  // nor lead-out
    return replyAllocated(x, r);
}

// READ TRACK INFORMATION of the one track, named by a block in it, by its
// number or by its session's: a data track (mode 1), recorded whole.
CommandResult readTrackInformation(const DriveCore& core, const Exchange& x) {
    const uint8_t* c = x.cdb;
    if (x.cdbLength < 10) return check(sense::kInvalidFieldInCdb);
    const uint32_t blocks = uint32_t(core.id.cdromBytes / kCdBlock);
    const uint32_t number = be32(c + 2);
    switch (c[1] & 0x03) {
        case 0:  // a block of the track
            if (number >= blocks) return check(sense::kLbaOutOfRange);
            break;
        case 1:  // the track's number
        case 2:  // its session's
            if (number != 1) return check(sense::kInvalidFieldInCdb);
            break;
        default:
            return check(sense::kInvalidFieldInCdb);
    }
    std::vector<uint8_t> r(36, 0);
    putBe16(&r[0], uint16_t(r.size() - 2));
    r[2] = 1;                     // track
    r[3] = 1;                     // session
    r[5] = 0x04;                  // data, recorded uninterrupted
    r[6] = 0x01;                  // data mode 1
    putBe32(&r[24], blocks);      // track size
    putBe32(&r[28], blocks - 1);  // last recorded block
    return replyAllocated(x, r);
}

// GET CONFIGURATION: the CD-ROM profile and the features it takes.
CommandResult getConfiguration(const Exchange& x) {
    const uint8_t* c = x.cdb;
    if (x.cdbLength < 10) return check(sense::kInvalidFieldInCdb);
    const uint8_t type = c[1] & 0x03;
    if (type == 3) return check(sense::kInvalidFieldInCdb);
    const uint16_t start = be16(c + 2);
    struct Feature {
        uint16_t code;
        std::vector<uint8_t> data;
    };
    const Feature features[] = {
        {0x0000, {0x00, 0x08, 0x01, 0x00}},              // profile list: CD-ROM, current
        {0x0001, {0x00, 0x00, 0x00, 0x08}},              // core: USB
        {0x0003, {0x21, 0x00, 0x00, 0x00}},              // removable medium: tray, lockable
        {0x0010, {0, 0, 0x08, 0x00, 0x00, 0x01, 0, 0}},  // random readable: 2048-byte blocks
        {0x001E, {0x00, 0x00, 0x00, 0x00}},              // CD read
    };
    std::vector<uint8_t> r(8, 0);
    putBe16(&r[6], kProfileCdRom);
    for (const Feature& f : features) {
        if (type == 2 ? f.code != start : f.code < start) continue;
        const uint8_t head[4] = {uint8_t(f.code >> 8), uint8_t(f.code), 0x03,
                                 uint8_t(f.data.size())};  // persistent, current
        r.insert(r.end(), head, head + 4);
        r.insert(r.end(), f.data.begin(), f.data.end());
    }
    putBe32(&r[0], uint32_t(r.size() - 4));
    return replyAllocated(x, r);
}

// GET EVENT STATUS NOTIFICATION, polled: media events only; the disc never
// changes while the unit is powered.
CommandResult getEventStatus(const Exchange& x) {
    const uint8_t* c = x.cdb;
    if (x.cdbLength < 10 || !(c[1] & 0x01)) return check(sense::kInvalidFieldInCdb);
    constexpr uint8_t kMediaClass = 4;
    std::vector<uint8_t> r = {0, 0, 0, 1 << kMediaClass};
    if (c[4] & (1 << kMediaClass)) {
        r[2] = kMediaClass;
        const uint8_t media[4] = {0x00, 0x02, 0, 0};  // no change; a medium present
        r.insert(r.end(), media, media + 4);
    } else {
        r[2] = 0x80;  // no event of the classes asked for
    }
    putBe16(&r[0], uint16_t(r.size() - 2));
    return replyAllocated(x, r);
}

// PREVENT ALLOW MEDIUM REMOVAL: kept until power-off, told in the capabilities page.
CommandResult preventAllow(DriveCore& core, const Exchange& x) {
    const uint8_t* c = x.cdb;
    if (x.cdbLength < 6 || x.length || (c[4] & 0xFE)) return check(sense::kInvalidFieldInCdb);
    const bool prevent = c[4] & 0x01;
    if (core.st.mediumPrevented != prevent) {
        core.st.mediumPrevented = prevent;
        core.dirty = true;
    }
    return good();
}

}  // namespace

// MODE SENSE (6) and (10): no block descriptors, pages of the current values
// (the changeable mask: none; defaults: the current ones; nothing saved).
CommandResult handleModeSense(const DriveCore& core, const Exchange& x) {
    const uint8_t* c = x.cdb;
    const bool ten = c[0] == 0x5A;
    if (x.cdbLength < (ten ? 10u : 6u)) return check(sense::kInvalidFieldInCdb);
    const uint8_t control = c[2] >> 6;
    const uint8_t page = c[2] & 0x3F;
    const uint8_t subpage = c[3];
    if (control == 3) return check({0x05, 0x39, 0x00});  // saving parameters not supported
    if (subpage != 0 && !(page == 0x3F && subpage == 0xFF)) {
        return check(sense::kInvalidFieldInCdb);
    }
    const uint8_t own = x.lun == Lun::CdRom ? 0x2A : 0x08;
    if (page != own && page != 0x3F) return check(sense::kInvalidFieldInCdb);
    std::vector<uint8_t> body =
        x.lun == Lun::CdRom ? capabilitiesPage(core.st.mediumPrevented) : cachingPage();
    if (control == 1) std::fill(body.begin() + 2, body.end(), 0);

    std::vector<uint8_t> r(ten ? 8 : 4, 0);
    r.insert(r.end(), body.begin(), body.end());
    if (ten) {
        putBe16(&r[0], uint16_t(r.size() - 2));
    } else {
        r[0] = uint8_t(r.size() - 1);
    }
    return replyAllocated(x, r, ten);
}

CommandResult handleCdCommand(DriveCore& core, const Exchange& x) {
    switch (x.cdb[0]) {
        case 0x1E:
            return preventAllow(core, x);
        case 0x43:
            return readToc(core, x);
        case 0x46:
            return getConfiguration(x);
        case 0x4A:
            return getEventStatus(x);
        case 0x51:
            return readDiscInformation(x);
        case 0x52:
            return readTrackInformation(core, x);
    }
    return check(sense::kInvalidOpcode);
}

}  // namespace drivesim
