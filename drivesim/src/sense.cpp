/*
 * Builds SCSI sense data in fixed format, or in descriptor format carrying ATA ending registers,
 * and reads the status field of an NVMe completion entry. Fault rules name command kinds:
 * isKnownKind checks a kind against commandKinds. kindMatches lets "any" match everything and a
 * group name such as "secure" match each member listed in kGroups. parseSense and formatSense
 * convert a sense triple to and from "KK/AA/QQ" hex text.
 */
#include "drivesim/sense.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "drivesim/faults.h"

namespace drivesim {

// Response code 70h is current error, fixed format. The additional length of 10 covers bytes 8-17
// of the 18.
std::array<uint8_t, 18> Sense::fixedFormat() const {
    std::array<uint8_t, 18> s{};
    s[0] = 0x70;
    s[2] = key & 0x0F;
    s[7] = 10;  // additional sense length
    s[12] = asc;
    s[13] = ascq;
    return s;
}

// With ATA registers present, builds descriptor format 72h: an 8-byte header plus one 14-byte ATA
// Status Return descriptor, 22 bytes in total.
std::vector<uint8_t> Sense::data() const {
    if (!ata) {
        const auto fixed = fixedFormat();
        return {fixed.begin(), fixed.end()};
    }
    std::vector<uint8_t> s(8 + 14, 0);
    s[0] = 0x72;
    s[1] = key & 0x0F;
    s[2] = asc;
    s[3] = ascq;
    s[7] = 14;  // additional sense length: the one descriptor
    uint8_t* d = s.data() + 8;
    d[0] = 0x09;  // ATA Status Return
    d[1] = 0x0C;
    // EXTEND bit: set for a 48-bit command, so the high LBA and count bytes are meaningful.
    d[2] = ata->extend ? 1 : 0;
    d[3] = ata->error;
    d[4] = uint8_t(ata->count >> 8);
    d[5] = uint8_t(ata->count);
    // Each LBA byte beside the one 24 bits above it, as in the CDB.
    for (int i = 0; i < 3; ++i) {
        d[6 + 2 * i] = uint8_t(ata->lba >> (24 + 8 * i));
        d[7 + 2 * i] = uint8_t(ata->lba >> (8 * i));
    }
    d[12] = ata->device;
    d[13] = ata->status;
    return s;
}

// Bytes 12-15 form completion dword 3, little-endian. Shifting by 17 drops the command identifier
// and the phase tag in bit 16, leaving the 15-bit status field.
uint16_t NvmeResult::status() const {
    uint32_t dw3 = uint32_t(completion[12]) | uint32_t(completion[13]) << 8 |
                   uint32_t(completion[14]) << 16 | uint32_t(completion[15]) << 24;
    return static_cast<uint16_t>(dw3 >> 17);
}

namespace {

// One group name and one kind that the group covers.
struct KindGroup {
    std::string_view group;
    std::string_view member;
};

// "secure" covers the password-block commands; "nvme" covers each NVMe kind. A group appears once
// per member.
constexpr KindGroup kGroups[] = {
    {"secure", "status"},      {"secure", "password"},    {"secure", "unprotect"},
    {"nvme", "nvme-identify"}, {"nvme", "nvme-log"},      {"nvme", "nvme-format"},
    {"nvme", "nvme-other"},    {"nvme", "nvme-firmware"}, {"nvme", "nvme-vendor"},
    {"nvme", "nvme-bridge"},
};

}  // namespace

// Every kind a fault may name, including the group names and "any". Built once, on first use.
const std::vector<std::string_view>& commandKinds() {
    static const std::vector<std::string_view> kinds = {
        "test-unit-ready", "inquiry",       "read-capacity", "read",          "write",
        "identify",        "smart",         "ata",           "bridge-info",   "handshake",
        "firmware",        "update-result", "erase",         "status",        "password",
        "unprotect",       "secure",        "cd-read",       "cd-write",      "nvme-identify",
        "nvme-log",        "nvme-format",   "nvme-other",    "nvme-firmware", "nvme-vendor",
        "nvme-bridge",     "nvme",          "vendor",        "download",      "ata-security",
        "ata-erase",       "other",         "any",
    };
    return kinds;
}

bool isKnownKind(std::string_view kind) {
    for (auto k : commandKinds()) {
        if (k == kind) return true;
    }
    return false;
}

// True on equal names, on "any", or when faultKind is a group that lists commandKind.
bool kindMatches(std::string_view faultKind, std::string_view commandKind) {
    if (faultKind == "any" || faultKind == commandKind) return true;
    for (const auto& g : kGroups) {
        if (g.group == faultKind && g.member == commandKind) return true;
    }
    return false;
}

// Accepts exactly three hex fields of at most FFh, separated by '/', with nothing after them and a
// key of at most 0Fh. "3/11/0" gives key 3, ASC 11h, ASCQ 0.
std::optional<Sense> parseSense(std::string_view text) {
    unsigned v[3];
    size_t part = 0;
    std::string s(text);
    const char* p = s.c_str();
    while (part < 3) {
        char* end = nullptr;
        // strtoul would skip spaces and accept a sign, so each field must start with a hex digit.
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return std::nullopt;
        unsigned long n = std::strtoul(p, &end, 16);
        if (end == p || n > 0xFF) return std::nullopt;
        v[part++] = static_cast<unsigned>(n);
        p = end;
        if (part < 3) {
            if (*p != '/') return std::nullopt;
            ++p;
        }
    }
    if (*p != '\0' || v[0] > 0x0F) return std::nullopt;
    return Sense{uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])};
}

std::string formatSense(const Sense& s) {
    char buf[16];
    // Two uppercase hex digits per field. parseSense accepts this output.
    std::snprintf(buf, sizeof buf, "%02X/%02X/%02X", s.key, s.asc, s.ascq);
    return buf;
}

}  // namespace drivesim
