// The USB bridges in front of an NVMe drive (DriveSpec::nvmeBridge). Each
// carries one NVMe admin command in three vendor SCSI commands: the 64-byte
// command out, the data phase that runs it (data in, data out, or none), and
// the completion read back. The bridge holds the command between them; a
// phase out of turn is refused, as are the other bridges' commands. How much
// data moves is the transfer the host sets up (the USB transport carries it);
// the length fields of the commands are not read.
//
//   jmicron  12-byte 0xA1; byte 1: 0x80 (admin) | the phase: 0 the 512-byte
//            block out ("NVME", the command from byte 8), 1 run without data,
//            2 run with data in, 3 with data out, 0xF the 512-byte reply in
//            ("NVME", the completion from byte 8: good when its dword 3, at
//            byte 20, is below 0x20000).
//   ea       16-byte; byte 1 0x5A, byte 2 the phase: 0x80 the command out
//            (0xEA), 0x81 the data out (0xEA) or the run with data in or none
//            (0xEB), 0x82 the 16-byte completion in (0xEB); byte 3 the queue
//            (0, admin), byte 4 the data's direction (1 in, 2 out, 0 none).
//   realtek  16-byte 0xE5 (towards the drive) / 0xE4 (from it); byte 3 the
//            sub-code: 0xF7 the 64-byte command out, 0xF8 the data (no data:
//            an empty 0xE5), 0xF9 the 16-byte completion in.
//
// Besides these a bridge answers the block commands of a USB disk; no ATA
// pass-through reaches the NVMe drive behind it.
#include <cstring>

#include "drive_core.h"

namespace drivesim {
namespace {

constexpr size_t kJmicronBlock = 512;
constexpr uint8_t kJmicronAdmin = 0x80;
constexpr uint8_t kEaMagic = 0x5A;

enum class Phase { Command, Run, Completion, Other };

// Which phase a command is, for the bridge it belongs to; Other when it is
// none of that bridge's.
struct Decoded {
    std::string_view bridge;
    Phase phase = Phase::Other;
    Direction data = Direction::None;  // of the run phase
};

Decoded decode(const Exchange& x) {
    const uint8_t* c = x.cdb;
    Decoded d;
    if (c[0] == 0xA1 && x.cdbLength == 12 && (c[1] & kJmicronAdmin)) {
        d.bridge = "jmicron";
        switch (c[1] & 0x0F) {
            case 0x0:
                d.phase = Phase::Command;
                break;
            case 0x1:
                d.phase = Phase::Run;
                break;
            case 0x2:
                d.phase = Phase::Run;
                d.data = Direction::In;
                break;
            case 0x3:
                d.phase = Phase::Run;
                d.data = Direction::Out;
                break;
            case 0xF:
                d.phase = Phase::Completion;
                break;
        }
        return d;
    }
    if ((c[0] == 0xEA || c[0] == 0xEB) && x.cdbLength == 16 && c[1] == kEaMagic) {
        d.bridge = "ea";
        const uint8_t direction = c[4];
        if (c[3] != 0) return d;  // the admin queue only
        if (c[2] == 0x80 && c[0] == 0xEA) {
            d.phase = Phase::Command;
        } else if (c[2] == 0x81) {
            d.phase = Phase::Run;
            d.data = c[0] == 0xEA     ? Direction::Out
                     : direction == 1 ? Direction::In
                                      : Direction::None;
            const uint8_t expected = d.data == Direction::Out ? 2 : d.data == Direction::In ? 1 : 0;
            if (direction != expected) d.phase = Phase::Other;
        } else if (c[2] == 0x82 && c[0] == 0xEB) {
            d.phase = Phase::Completion;
        }
        return d;
    }
    if ((c[0] == 0xE4 || c[0] == 0xE5) && x.cdbLength == 16 && c[3] >= 0xF7 && c[3] <= 0xF9) {
        d.bridge = "realtek";
        const bool in = c[0] == 0xE4;
        if (c[3] == 0xF7 && !in) {
            d.phase = Phase::Command;
        } else if (c[3] == 0xF8) {
            d.phase = Phase::Run;
            d.data = in ? Direction::In : x.length ? Direction::Out : Direction::None;
        } else if (c[3] == 0xF9 && in) {
            d.phase = Phase::Completion;
        }
        return d;
    }
    return d;
}

// The 64-byte command a command phase carries; nullptr when the transfer is
// not the bridge's command form.
const uint8_t* commandOf(const Decoded& d, const Exchange& x) {
    if (x.direction != Direction::Out) return nullptr;
    if (d.bridge == "jmicron") {
        return x.length == kJmicronBlock && std::memcmp(x.data, "NVME", 4) == 0 ? x.data + 8
                                                                                : nullptr;
    }
    return x.length == 64 ? x.data : nullptr;
}

// The JMicron and Realtek parts keep their makers' USB ids, so the kernel
// treats them as it treats those parts (usb-storage's quirks go by the ids).
// No maker is on record for the 0xEA/0xEB bridge: it carries pid.codes' test
// ids, which no driver claims.
constexpr BridgeFace kBridgeFaces[] = {
    {"jmicron", 0x152D, 0x0583, "JMicron", "USB to PCIE Bridge", "JMicron", "Generic", {0, 0}},
    {"ea",
     0x1209,
     0x0001,
     "General",
     "USB NVMe Bridge",
     "General",
     "USB NVMe Bridge",
     {0x60, 0x23}},
    {"realtek", 0x0BDA, 0x9210, "Realtek", "RTL9210", "Realtek", "RTL9210 NVME", {0, 0}},
};

}  // namespace

const BridgeFace* bridgeFace(std::string_view name) {
    for (const BridgeFace& face : kBridgeFaces) {
        if (face.name == name) return &face;
    }
    return nullptr;
}

std::optional<std::string_view> classifyNvmeBridge(const Exchange& x) {
    const Decoded d = decode(x);
    if (d.bridge.empty()) return std::nullopt;
    // The command phase counts as the NVMe command it carries, so faults and
    // the log name it; the other phases are the bridge's own.
    if (d.phase == Phase::Command) {
        if (const uint8_t* command = commandOf(d, x)) return classifyNvme(command);
    }
    return std::string_view("nvme-bridge");
}

CommandResult handleNvmeBridge(DriveCore& core, const Exchange& x) {
    const Decoded d = decode(x);
    if (d.bridge != core.id.nvmeBridge) return check(sense::kInvalidOpcode);
    auto& held = core.bridged;
    switch (d.phase) {
        case Phase::Command: {
            const uint8_t* command = commandOf(d, x);
            if (!command) return check(sense::kInvalidFieldInCdb);
            DriveCore::BridgedCommand b;
            std::memcpy(b.command.data(), command, 64);
            held = b;
            return good(x.length);
        }
        case Phase::Run: {
            if (!held || held->ran) return check(sense::kCommandSequenceError);
            if (x.length ? x.direction != d.data : d.data == Direction::Out) {
                held.reset();
                return check(sense::kInvalidFieldInCdb);
            }
            const Direction data = x.length ? d.data : Direction::None;
            const NvmeOutcome o =
                handleNvmeAdmin(core, held->command.data(), data, x.data, x.length);
            held->completion = nvmeCompletion(held->command.data(), o);
            held->ran = true;
            // The data phase moves what the host set up; a failed command
            // shows in its completion.
            if (data == Direction::In && o.status != 0) std::memset(x.data, 0, x.length);
            return good(x.length);
        }
        case Phase::Completion: {
            if (!held || !held->ran) return check(sense::kCommandSequenceError);
            const auto completion = held->completion;
            held.reset();
            if (d.bridge == "jmicron") {
                if (x.length != kJmicronBlock) return check(sense::kInvalidFieldInCdb);
                uint8_t reply[kJmicronBlock] = {};
                std::memcpy(reply, "NVME", 4);
                std::memcpy(reply + 8, completion.data(), completion.size());
                return replyIn(x, reply, sizeof reply);
            }
            if (x.length != 16) return check(sense::kInvalidFieldInCdb);
            return replyIn(x, completion.data(), completion.size());
        }
        case Phase::Other:
            break;
    }
    return check(sense::kInvalidFieldInCdb);
}

}  // namespace drivesim
