// Outcome of one command on a simulated drive: SCSI status with sense data,
// the drive being gone (detached or removed), or the host's time-out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace drivesim {

// The ATA registers at the end of a passed-through command, as a SAT bridge
// reports them to a host that asked with CK_COND.
struct AtaRegisters {
    bool extend = false;
    uint8_t error = 0;
    uint16_t count = 0;
    uint64_t lba = 0;  // 48 bits
    uint8_t device = 0;
    uint8_t status = 0;

    bool operator==(const AtaRegisters& o) const {
        return extend == o.extend && error == o.error && count == o.count && lba == o.lba &&
               device == o.device && status == o.status;
    }
};

struct Sense {
    constexpr Sense() = default;
    constexpr Sense(uint8_t key_, uint8_t asc_, uint8_t ascq_,
                    std::optional<AtaRegisters> ata_ = std::nullopt)
        : key(key_), asc(asc_), ascq(ascq_), ata(ata_) {}

    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    std::optional<AtaRegisters> ata;  // set: the ATA Status Return descriptor goes along

    bool operator==(const Sense& o) const {
        return key == o.key && asc == o.asc && ascq == o.ascq && ata == o.ata;
    }
    bool operator!=(const Sense& o) const { return !(*this == o); }

    // 18-byte fixed-format sense data (response code 0x70), without the registers.
    std::array<uint8_t, 18> fixedFormat() const;
    // What the drive answers REQUEST SENSE with: descriptor format (0x72) with
    // the ATA Status Return descriptor when it carries the registers, else
    // fixed format.
    std::vector<uint8_t> data() const;
};

// The sense data the drive answers with.
namespace sense {
inline constexpr Sense kInvalidOpcode{0x05, 0x20, 0x00};
inline constexpr Sense kLbaOutOfRange{0x05, 0x21, 0x00};
inline constexpr Sense kInvalidFieldInCdb{0x05, 0x24, 0x00};
inline constexpr Sense kInvalidFieldInParameters{0x05, 0x26, 0x00};
inline constexpr Sense kParameterValueInvalid{0x05, 0x26, 0x02};  // checksum, magic, header
inline constexpr Sense kCommandSequenceError{0x05, 0x2C, 0x00};   // handshake missing
inline constexpr Sense kAccessDenied{0x07, 0x20, 0x02};           // locked data area
inline constexpr Sense kAtaAborted{0x0B, 0x00, 0x00};
inline constexpr Sense kInternalTargetFailure{0x04, 0x44, 0x00};  // drive lacks its keys
}  // namespace sense

enum class Status {
    Good,
    CheckCondition,
    NoDevice,  // detached, removed, or pulled by an injected fault
    TimedOut,  // the host's time-out ran out first; the command was aborted
};

struct CommandResult {
    Status status = Status::Good;
    Sense sense;
    size_t transferred = 0;  // bytes moved in the data phase

    bool good() const { return status == Status::Good; }
};

enum class Direction { None, In, Out };

// The two logical units behind the bridge.
enum class Lun { Data, CdRom };

// NVMe admin command outcome: the 16-byte completion entry.
struct NvmeResult {
    bool delivered = false;  // false: the drive is gone or the command timed out
    bool timedOut = false;
    std::array<uint8_t, 16> completion{};
    size_t transferred = 0;

    // Status field of completion dword 3 (bits 17-31), 0 = success.
    uint16_t status() const;
    bool good() const { return delivered && status() == 0; }
};

}  // namespace drivesim
