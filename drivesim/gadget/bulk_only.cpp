/*
 * Runs USB Bulk-Only Transport command wrappers against the drive engine. parseCommandBlock checks
 * and decodes the 31-byte wrapper, Target::run sends it to the logical unit it names and keeps
 * each unit's sense data between commands, and statusBlock builds the 13-byte reply. A caller
 * parses a wrapper, runs it, then answers with statusBlock.
 */
#include "bulk_only.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bytes/order.h"

namespace drivesim::bot {
namespace {

constexpr uint32_t kCommandSignature = 0x43425355;  // "USBC"
constexpr uint32_t kStatusSignature = 0x53425355;   // "USBS"
constexpr uint8_t kRequestSense = 0x03;
constexpr Sense kLunNotSupported{0x05, 0x25, 0x00};

// REQUEST SENSE: no more than the host's allocation length and its transfer.
Target::Outcome senseReply(const Sense& sense, const CommandBlock& block, uint8_t* data) {
    const std::vector<uint8_t> s = sense.data();
    // The copy is the smallest of the sense length, the allocation length in CDB byte 4 and the
    // host's transfer length. For example, 18 sense bytes with an allocation of 252 and a transfer
    // of 96 copy 18 bytes.
    const size_t n = std::min<size_t>({s.size(), block.cdb[4], block.length});
    std::memcpy(data, s.data(), n);
    return {kPassed, n};
}

}  // namespace

std::optional<CommandBlock> parseCommandBlock(const uint8_t* bytes, size_t length) {
    if (length != kCommandBlockBytes || bytes::le32(bytes) != kCommandSignature) {
        return std::nullopt;
    }
    CommandBlock b;
    b.tag = bytes::le32(bytes + 4);
    b.length = bytes::le32(bytes + 8);
    const uint8_t flags = bytes[12];
    // Reserved bits must be zero: flag bits 6-0, the high nibble of the LUN byte and the top three
    // bits of the CDB-length byte.
    if (flags & 0x7F || bytes[13] & 0xF0 || bytes[14] & 0xE0) return std::nullopt;
    b.in = flags & 0x80;
    b.lun = bytes[13] & 0x0F;
    b.cdbLength = bytes[14] & 0x1F;
    if (b.cdbLength < 1 || b.cdbLength > 16) return std::nullopt;
    std::memcpy(b.cdb.data(), bytes + 15, b.cdbLength);
    return b;
}

std::array<uint8_t, kStatusBlockBytes> statusBlock(uint32_t tag, uint32_t residue, uint8_t status) {
    std::array<uint8_t, kStatusBlockBytes> s{};
    bytes::putLe32(s.data(), kStatusSignature);
    bytes::putLe32(s.data() + 4, tag);
    bytes::putLe32(s.data() + 8, residue);
    s[12] = status;
    return s;
}

Target::Outcome Target::run(const CommandBlock& block, uint8_t* data) {
    if (block.lun > maxLun_) {
        // For a unit past maxLun, only a REQUEST SENSE with data in gets an answer, which tells
        // that the unit is not supported. Every other command fails.
        if (block.cdb[0] == kRequestSense && block.in)
            return senseReply(kLunNotSupported, block, data);
        return {kFailed, 0};
    }
    Sense& pending = pending_[block.lun];
    if (block.cdb[0] == kRequestSense) {
        // A REQUEST SENSE that carries data out is refused and leaves the pending sense in place.
        if (!block.in && block.length) return {kFailed, 0};
        const Sense collected = pending;
        // Reading the sense clears it, so a second REQUEST SENSE returns empty sense.
        pending = {};
        return senseReply(collected, block, data);
    }
    const Direction direction = block.length == 0 ? Direction::None
                                : block.in        ? Direction::In
                                                  : Direction::Out;
    // Every LUN from 1 up to maxLun goes to the CD-ROM unit.
    const Lun lun = block.lun == 0 ? Lun::Data : Lun::CdRom;
    CommandResult r =
        engine_(lun, block.cdb.data(), block.cdbLength, direction, data, block.length);
    switch (r.status) {
        case Status::Good:
            pending = {};
            // A success clears this unit's pending sense. The count is clamped to what the host
            // asked for.
            return {kPassed, std::min<size_t>(r.transferred, block.length)};
        case Status::CheckCondition:
            pending = r.sense;
            // A failed command reports its partial data only for transfers in. A failed transfer
            // out counts as taking nothing.
            return {kFailed, block.in ? std::min<size_t>(r.transferred, block.length) : 0};
        case Status::NoDevice:
        case Status::TimedOut:
            break;
    }
    // The engine found the drive gone behind the bridge: no medium.
    pending = Sense{0x02, 0x3A, 0x00};
    return {kFailed, 0};
}

}  // namespace drivesim::bot
