// USB Mass Storage Bulk-Only Transport as the drive's bridge speaks it: the
// 31-byte command block wrapper, the 13-byte status wrapper, and the logical
// units (the data disk, and the CD-ROM unit where the drive has one) in front
// of the simulator's engine. Pure: the endpoints are the caller's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "drivesim/sense.h"

namespace drivesim::bot {

inline constexpr size_t kCommandBlockBytes = 31;
inline constexpr size_t kStatusBlockBytes = 13;
// LUN 0 the data disk, LUN 1 the CD-ROM unit.
inline constexpr uint8_t kDataDiskOnly = 0;
inline constexpr uint8_t kWithCdRom = 1;

// bCSWStatus
inline constexpr uint8_t kPassed = 0;
inline constexpr uint8_t kFailed = 1;
inline constexpr uint8_t kPhaseError = 2;

struct CommandBlock {
    uint32_t tag = 0;
    uint32_t length = 0;  // dCBWDataTransferLength
    bool in = false;      // data from the device to the host
    uint8_t lun = 0;
    uint8_t cdbLength = 0;
    std::array<uint8_t, 16> cdb{};
};

// A valid, meaningful wrapper (signature, size, LUN and CDB length in range);
// nullopt otherwise, which the device answers by stalling both endpoints.
std::optional<CommandBlock> parseCommandBlock(const uint8_t* bytes, size_t length);

std::array<uint8_t, kStatusBlockBytes> statusBlock(uint32_t tag, uint32_t residue, uint8_t status);

// The bridge's side of the transport: runs command blocks on the engine and
// keeps, per logical unit, the sense data of the last failed command until
// REQUEST SENSE collects it, as the host asks for it after a failed status.
class Target {
  public:
    using Engine = std::function<CommandResult(Lun lun, const uint8_t* cdb, size_t cdbLength,
                                               Direction direction, uint8_t* data, size_t length)>;

    // maxLun: what GET MAX LUN answers, kDataDiskOnly or kWithCdRom.
    Target(Engine engine, uint8_t maxLun) : engine_(std::move(engine)), maxLun_(maxLun) {}

    uint8_t maxLun() const { return maxLun_; }

    struct Outcome {
        uint8_t status = kPassed;
        size_t transferred = 0;  // bytes of data in (from the device), or taken out
    };

    // data: the host's bytes (out) or room for block.length bytes (in).
    Outcome run(const CommandBlock& block, uint8_t* data);

    // A power-on or pull forgets what was pending.
    void reset() { pending_ = {}; }

  private:
    Engine engine_;
    uint8_t maxLun_;
    std::array<Sense, kWithCdRom + 1> pending_{};
};

}  // namespace drivesim::bot
