// SAT ATA PASS-THROUGH (12 and 16): IDENTIFY DEVICE and SMART; on a drive
// with a vendor controller also its vendor commands (0xFC/0xFD), DOWNLOAD
// MICROCODE and the DMA sector transfers.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "controller.h"
#include "drive_core.h"
#include "firmware_image.h"

namespace drivesim {
namespace {

struct TaskFile {
    int protocol = 0;
    uint8_t flags = 0;
    uint16_t features = 0;
    uint16_t count = 0;
    uint64_t lba = 0;
    uint8_t device = 0;
    uint8_t command = 0;

    bool extend = false;

    int transferLengthField() const { return flags & 0x03; }
    bool fromDevice() const { return flags & 0x08; }
    bool checkCondition() const { return flags & 0x20; }  // CK_COND
};

TaskFile decode(const Exchange& x) {
    const uint8_t* c = x.cdb;
    TaskFile t;
    t.protocol = (c[1] >> 1) & 0x0F;
    t.flags = c[2];
    if (c[0] == 0x85) {
        const bool extend = c[1] & 1;
        t.extend = extend;
        t.features = uint16_t(extend ? c[3] << 8 | c[4] : c[4]);
        t.count = uint16_t(extend ? c[5] << 8 | c[6] : c[6]);
        t.lba = uint64_t(c[8]) | uint64_t(c[10]) << 8 | uint64_t(c[12]) << 16;
        if (extend) t.lba |= uint64_t(c[7]) << 24 | uint64_t(c[9]) << 32 | uint64_t(c[11]) << 40;
        t.device = c[13];
        t.command = c[14];
    } else {
        t.features = c[3];
        t.count = c[4];
        t.lba = uint64_t(c[5]) | uint64_t(c[6]) << 8 | uint64_t(c[7]) << 16;
        t.device = c[8];
        t.command = c[9];
    }
    return t;
}

// ATA strings: space-padded, the two bytes of each word swapped.
void putAtaString(uint8_t* words, const std::string& text, size_t bytes) {
    std::string s = text;
    s.resize(bytes, ' ');
    for (size_t i = 0; i < bytes; i += 2) {
        words[i] = uint8_t(s[i + 1]);
        words[i + 1] = uint8_t(s[i]);
    }
}

void putWord(uint8_t* d, int word, uint16_t v) {
    putLe16(d + 2 * word, v);
}

// Byte 511 makes the 512 bytes sum to zero, as IDENTIFY and SMART data do.
void sealChecksum(uint8_t* d) {
    uint8_t sum = 0;
    for (int i = 0; i < 511; ++i) sum = uint8_t(sum + d[i]);
    d[511] = uint8_t(-sum);
}

void identifyData(const DriveCore& core, uint8_t* d) {
    std::memset(d, 0, 512);
    uint64_t sectors = core.sectors();
    putWord(d, 0, 0x0040);
    putWord(d, 1, 16383);
    putWord(d, 3, 16);
    putWord(d, 6, 63);
    putAtaString(d + 20, core.id.serial, 20);
    putAtaString(d + 46, core.id.firmwareVersion, 8);
    putAtaString(d + 54, core.id.model, 40);
    putWord(d, 47, 0x8001);
    putWord(d, 49, 0x0F00);  // LBA, DMA, IORDY
    putWord(d, 50, 0x4000);
    putWord(d, 53, 0x0007);
    uint32_t lba28 = uint32_t(std::min<uint64_t>(sectors, 0x0FFFFFFF));
    putWord(d, 60, uint16_t(lba28));
    putWord(d, 61, uint16_t(lba28 >> 16));
    putWord(d, 63, 0x0007);
    putWord(d, 64, 0x0003);
    for (int w = 65; w <= 68; ++w) putWord(d, w, 120);
    putWord(d, 75, 31);
    putWord(d, 80, 0x07F0);  // ATA8-ACS and later
    putWord(d, 82, 0x4069);  // SMART, power management, write cache
    putWord(d, 83, 0x7400);  // 48-bit, flush cache (ext)
    putWord(d, 84, 0x4003);  // SMART error log and self-test
    putWord(d, 85, uint16_t(0x4068 | (core.st.smartEnabled ? 1 : 0)));
    putWord(d, 86, 0x3400);
    putWord(d, 87, 0x4003);
    putWord(d, 88, 0x407F);  // UDMA 6 selected
    for (int i = 0; i < 4; ++i) putWord(d, 100 + i, uint16_t(sectors >> (16 * i)));
    putWord(d, 106, 0x4000);  // one logical sector per physical
    putWord(d, 169, 0x0001);  // TRIM
    putWord(d, 217, 0x0001);  // not rotating
    putWord(d, 222, 0x107F);
    const AtaSecuritySpec& security = core.id.security;
    if (security.supported) {
        putWord(d, 82, uint16_t(le16(d + 2 * 82) | 0x0002));  // security feature set
        if (core.st.ataSecurityEnabled()) putWord(d, 85, uint16_t(le16(d + 2 * 85) | 0x0002));
        putWord(d, 89, security.normalEraseTime);
        putWord(d, 90, security.enhancedEraseTime);
        putWord(d, 128,
                uint16_t(0x0001 | (core.st.ataSecurityEnabled() ? 0x0002 : 0) |
                         (core.st.ataLocked ? 0x0004 : 0) | (security.frozen ? 0x0008 : 0) |
                         (security.enhancedEraseSupported ? 0x0020 : 0) | 0x0100));
    }
    if (const Controller* c = controllerFor(core.id.controller.family)) c->identifyAta(core, d);
    d[510] = 0xA5;  // integrity word signature
    sealChecksum(d);
}

void smartData(const DriveCore& core, uint8_t* d) {
    std::memset(d, 0, 512);
    putLe16(d, 0x0010);
    size_t n = std::min<size_t>(core.id.smart.size(), 30);
    for (size_t i = 0; i < n; ++i) {
        const SmartAttribute& a = core.id.smart[i];
        uint8_t* e = d + 2 + 12 * i;
        e[0] = a.id;
        putLe16(e + 1, a.flags);
        e[3] = a.current;
        e[4] = a.worst;
        for (int b = 0; b < 6; ++b) e[5 + b] = uint8_t(a.raw >> (8 * b));
    }
    d[362] = 0x00;  // off-line data collection never started
    d[363] = 0x00;  // last self-test completed without error
    putLe16(d + 364, 0);
    d[367] = 0x7B;
    putLe16(d + 368, 0x0003);
    d[370] = 0x01;
    d[372] = 2;
    d[373] = 10;
    sealChecksum(d);
}

void smartThresholds(const DriveCore& core, uint8_t* d) {
    std::memset(d, 0, 512);
    putLe16(d, 0x0010);
    size_t n = std::min<size_t>(core.id.smart.size(), 30);
    for (size_t i = 0; i < n; ++i) {
        d[2 + 12 * i] = core.id.smart[i].id;
        d[2 + 12 * i + 1] = core.id.smart[i].threshold;
    }
    sealChecksum(d);
}

// Checks the data phase the host set up against what the command moves.
bool dataPhaseFits(const Exchange& x, const TaskFile& t, bool needsDataIn) {
    if (t.transferLengthField() == 1 || t.transferLengthField() == 3) return false;
    size_t announced = t.transferLengthField() == 2 ? size_t(t.count) * 512 : 0;
    if (announced != x.length) return false;
    if (x.length && (x.direction == Direction::In) != t.fromDevice()) return false;
    if (needsDataIn) return x.direction == Direction::In && x.length == 512;
    return true;
}

CommandResult smart(DriveCore& core, const Exchange& x, const TaskFile& t) {
    // The SMART key in LBA mid/high; without it the drive aborts.
    if (((t.lba >> 8) & 0xFFFF) != 0xC24F) return check(sense::kAtaAborted);
    uint8_t sub = uint8_t(t.features);
    uint8_t reply[512];
    switch (sub) {
        case 0xD0:
        case 0xD1:
            if (!dataPhaseFits(x, t, true)) return check(sense::kInvalidFieldInCdb);
            if (!core.st.smartEnabled) return check(sense::kAtaAborted);
            sub == 0xD0 ? smartData(core, reply) : smartThresholds(core, reply);
            return replyIn(x, reply, sizeof reply);
        case 0xD8:
        case 0xD9:
            // Non-data commands; a host that sets up a data-in phase for
            // them gets no data.
            if (!dataPhaseFits(x, t, false)) return check(sense::kInvalidFieldInCdb);
            if (core.st.smartEnabled != (sub == 0xD8)) {
                core.st.smartEnabled = sub == 0xD8;
                core.dirty = true;
            }
            return good();
        case 0xDA:
            if (!dataPhaseFits(x, t, false)) return check(sense::kInvalidFieldInCdb);
            return core.st.smartEnabled ? good() : check(sense::kAtaAborted);
    }
    return check(sense::kAtaAborted);
}

// The data phase announced by the count register, in the command's direction.
bool dataPhaseIs(const Exchange& x, const TaskFile& t, Direction direction) {
    if (!dataPhaseFits(x, t, false)) return false;
    return x.length != 0 && x.direction == direction;
}

// 0xFC (data in) / 0xFD (data out): sub-code in LBA bits 32-39, low address in
// bits 0-31, features 0xD0 as the vendor's key.
CommandResult vendorCommand(DriveCore& core, const Controller& controller, const Exchange& x,
                            const TaskFile& t) {
    const bool write = t.command == 0xFD;
    if ((t.features & 0xFF) != 0xD0 || (t.lba >> 40) != 0 ||
        !dataPhaseIs(x, t, write ? Direction::Out : Direction::In)) {
        return check(sense::kAtaAborted);
    }
    VendorCall call{write, uint8_t(t.lba >> 32), uint32_t(t.lba), x.data, x.length};
    if (!controller.vendor(core, call)) return check(sense::kAtaAborted);
    return good(x.length);
}

// DOWNLOAD MICROCODE: subcommand 0x03 (count = the sectors sent, LBA = their
// offset in sectors, in the fields the ATA standard gives them: the block
// count in the count register with its high byte in LBA bits 7:0, the buffer
// offset in LBA bits 23:8) or 0x0F (activate).
CommandResult downloadMicrocode(DriveCore& core, const Exchange& x, const TaskFile& t) {
    const ControllerSpec& c = core.id.controller;
    if (!c.downloadSupported) return check(sense::kAtaAborted);
    const uint8_t subcommand = uint8_t(t.features);
    if (subcommand == 0x0F) {
        if (!dataPhaseFits(x, t, false) || x.length) return check(sense::kAtaAborted);
        return firmware::install(core) ? good() : check(sense::kAtaAborted);
    }
    const uint32_t blocks = (t.count & 0xFF) | uint32_t(t.lba & 0xFF) << 8;
    const uint64_t offset = (t.lba >> 8) & 0xFFFFFF;
    if (subcommand != 0x03 || blocks == 0 ||
        (c.downloadBlocksMax && blocks > c.downloadBlocksMax) || x.direction != Direction::Out ||
        x.length != blocks * 512) {
        return check(sense::kAtaAborted);
    }
    if (!firmware::stage(core, offset * 512, x.data, x.length)) return check(sense::kAtaAborted);
    return good(x.length);
}

// READ DMA EXT (0x25) / WRITE DMA EXT (0x35) of the data area.
CommandResult dmaTransfer(DriveCore& core, const Exchange& x, const TaskFile& t) {
    const bool write = t.command == 0x35;
    const uint64_t count = t.count ? t.count : 65536;
    if (x.length != count * 512 || x.direction != (write ? Direction::Out : Direction::In)) {
        return check(sense::kAtaAborted);
    }
    if (t.lba + count > core.sectors()) return check(sense::kLbaOutOfRange);
    if (core.st.dataLocked()) return check(sense::kAccessDenied);
    size_t done = 0;
    while (done < x.length) {
        const off_t at = off_t(t.lba * 512 + done);
        ssize_t n = write ? pwrite(core.dataFd, x.data + done, x.length - done, at)
                          : pread(core.dataFd, x.data + done, x.length - done, at);
        if (n <= 0) {
            if (n == 0 && !write) {
                std::memset(x.data + done, 0, x.length - done);
                break;
            }
            return check(write ? Sense{0x03, 0x0C, 0x00} : Sense{0x03, 0x11, 0x00});
        }
        done += size_t(n);
    }
    return good(x.length);
}

// The ATA security feature set with the user password (a master password is
// taken and not kept). Any security command ends a prepared erase.
CommandResult security(DriveCore& core, const Exchange& x, const TaskFile& t) {
    const AtaSecuritySpec& spec = core.id.security;
    State& st = core.st;
    if (!spec.supported) return check(sense::kAtaAborted);
    const bool nonData = t.command == 0xF3 || t.command == 0xF5;
    if (nonData ? t.protocol != 3 || !dataPhaseFits(x, t, false) || x.length != 0
                : t.protocol != 5 || !dataPhaseIs(x, t, Direction::Out) || x.length != 512) {
        return check(sense::kInvalidFieldInCdb);
    }
    const bool prepared = st.ataErasePrepared;
    if (prepared) {
        st.ataErasePrepared = false;
        core.dirty = true;
    }
    const uint16_t control = nonData ? 0 : uint16_t(le16(x.data));
    const bool master = control & 0x0001;
    const uint8_t* password = nonData ? nullptr : x.data + 2;
    auto clear = [&] {
        st.ataPasswordSalt.clear();
        st.ataPasswordHash.clear();
        st.ataLocked = false;
        core.dirty = true;
    };
    switch (t.command) {
        case 0xF1:  // SET PASSWORD
            if (spec.frozen || st.ataLocked) return check(sense::kAtaAborted);
            if (!master && !core.setAtaPassword(password)) {
                return check(sense::kInternalTargetFailure);
            }
            return good(x.length);
        case 0xF2:  // UNLOCK
            if (spec.frozen) return check(sense::kAtaAborted);
            if (st.ataLocked && (master || !core.ataPasswordMatches(password)))
                return check(sense::kAtaAborted);
            st.ataLocked = false;
            core.dirty = true;
            return good(x.length);
        case 0xF3:  // ERASE PREPARE
            if (spec.frozen) return check(sense::kAtaAborted);
            st.ataErasePrepared = true;
            core.dirty = true;
            return good();
        case 0xF4:  // ERASE UNIT
            if (!prepared || ((control & 0x0002) && !spec.enhancedEraseSupported) ||
                (st.ataSecurityEnabled() && (master || !core.ataPasswordMatches(password)))) {
                return check(sense::kAtaAborted);
            }
            if (!core.wipeDataArea()) return check(Sense{0x03, 0x0C, 0x00});
            clear();
            return good(x.length);
        case 0xF6:  // DISABLE PASSWORD
            if (spec.frozen || st.ataLocked) return check(sense::kAtaAborted);
            if (st.ataSecurityEnabled() && (master || !core.ataPasswordMatches(password)))
                return check(sense::kAtaAborted);
            clear();
            return good(x.length);
    }
    return check(sense::kAtaAborted);  // FREEZE LOCK: a frozen drive is one by its identity
}

// A pre-failure attribute at or below its threshold: what SMART RETURN
// STATUS reports as a threshold exceeded.
bool thresholdExceeded(const DriveCore& core) {
    for (const SmartAttribute& a : core.id.smart) {
        if ((a.flags & 0x0001) && a.threshold && a.current <= a.threshold) return true;
    }
    return false;
}

// What a command that went through leaves in the registers: its own task
// file with the device ready, no error; SMART RETURN STATUS tells the drive's
// health in LBA mid and high (4Fh/C2h good, F4h/2Ch a threshold exceeded).
AtaRegisters endingRegisters(const DriveCore& core, const TaskFile& t) {
    AtaRegisters r;
    r.extend = t.extend;
    r.count = t.count;
    r.lba = t.lba;
    r.device = t.device;
    r.status = 0x50;  // DRDY, DSC
    if (t.command == 0xB0 && uint8_t(t.features) == 0xDA) {
        const uint64_t key = thresholdExceeded(core) ? 0x2CF4 : 0xC24F;
        r.lba = (t.lba & ~uint64_t(0xFFFF00)) | key << 8;
    }
    return r;
}

CommandResult runAtaCommand(DriveCore& core, const Exchange& x, const TaskFile& t) {
    switch (t.command) {
        case 0xEC: {
            if (!dataPhaseFits(x, t, true)) return check(sense::kInvalidFieldInCdb);
            uint8_t reply[512];
            identifyData(core, reply);
            return replyIn(x, reply, sizeof reply);
        }
        case 0xB0:
            return smart(core, x, t);
        case 0xF1:
        case 0xF2:
        case 0xF3:
        case 0xF4:
        case 0xF5:
        case 0xF6:
            return security(core, x, t);
    }
    const Controller* controller = controllerFor(core.id.controller.family);
    if (!controller) return check(sense::kAtaAborted);
    const AtaCall call{t.command, t.features,  t.count, t.lba,
                       t.device,  x.direction, x.data,  x.length};
    switch (t.command) {
        case 0xFC:
        case 0xFD:
            // A family may take vendor commands of its own form first.
            if (auto r = controller->ataCommand(core, call)) return *r;
            return vendorCommand(core, *controller, x, t);
        case 0x92:
            return downloadMicrocode(core, x, t);
        case 0x25:
        case 0x35:
            return dmaTransfer(core, x, t);
    }
    if (auto r = controller->ataCommand(core, call)) return *r;
    return check(sense::kAtaAborted);
}

}  // namespace

CommandResult handleAtaPassThrough(DriveCore& core, const Exchange& x) {
    if (x.cdb[1] & 0xE0) return check(sense::kInvalidFieldInCdb);  // multiple count
    const TaskFile t = decode(x);
    CommandResult r = runAtaCommand(core, x, t);
    // CK_COND: the host wants the ending registers also of a command that
    // went through, in the sense data (ATA PASS-THROUGH INFORMATION AVAILABLE).
    if (r.good() && t.checkCondition()) {
        r.status = Status::CheckCondition;
        r.sense = Sense{0x01, 0x00, 0x1D, endingRegisters(core, t)};
    }
    return r;
}

}  // namespace drivesim
