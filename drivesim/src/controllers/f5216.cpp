// The 5216 controllers (tags 10, 11, 12) and their 5220 cousins (tag 5220):
// the information block carries the version at 12, the flash geometry at
// 93-96 and the recovery geometry from 64; the raw allocation units (AUs) of
// the flash read with their metadata, so that a failing drive's data can be
// recovered. The flash is modelled from the drive's data image: logical unit
// u (AU size bytes from u x AU size) lies in block 1 + u / AUs-per-block at
// AU u mod AUs-per-block, written twice (counter 2); the last block holds
// stale first copies (counter 1, other bytes) of the first units, erased
// AUs follow the data. The recovery reads need no authorisation.
#include <unistd.h>

#include <cstring>

#include "generic.h"

namespace drivesim {
namespace {

constexpr uint32_t kAuBytes = 16384;
constexpr uint32_t kTlcAus = 64;
constexpr uint32_t kSlcAus = 21;
constexpr uint16_t kSample = 1;
constexpr uint32_t kStatusErased = 0x92;
constexpr uint32_t kStaleUnits = 8;

uint32_t units(const DriveCore& core) {
    return uint32_t(core.id.capacityBytes / kAuBytes);
}
uint16_t dataBlocks(const DriveCore& core) {
    return uint16_t((units(core) + kTlcAus - 1) / kTlcAus);
}
uint16_t blockCount(const DriveCore& core) {
    return uint16_t(dataBlocks(core) + 2);
}

class Controller5216 : public GenericController {
  protected:
    bool firmwareInformation(const DriveCore& core, uint8_t* block) const override {
        if (!GenericController::firmwareInformation(core, block)) return false;
        std::string version = core.id.firmwareVersion;
        version.resize(12, ' ');
        std::memcpy(block + 12, version.data(), 12);
        putLe16(block + 64, blockCount(core));
        putLe32(block + 76, kTlcAus);
        putLe32(block + 80, kSlcAus);
        putLe16(block + 84, uint16_t(kAuBytes));
        putLe16(block + 86, kSample);
        const uint8_t chips = core.id.controller.flashChips;
        const uint8_t channels = chips % 2 == 0 ? 2 : 1;
        block[93] = channels;
        block[94] = uint8_t(chips / channels);
        block[95] = 1;
        block[96] = 0;
        return true;
    }

    bool vendorWrite(DriveCore& core, const VendorCall& call) const override {
        if (call.subCode == vendor::kExchange && call.length >= 512 &&
            call.data[0] == vendor::kReadAu) {
            return asAuthorised(core, [&] { return GenericController::vendorWrite(core, call); });
        }
        return GenericController::vendorWrite(core, call);
    }

    bool exchange(DriveCore& core, const uint8_t* sector0, const uint8_t* data, size_t dataLength,
                  DriveCore::PendingExchange& reply) const override {
        if (sector0[0] != vendor::kReadAu) {
            return GenericController::exchange(core, sector0, data, dataLength, reply);
        }
        // Form A: block, AU index, count, mode bytes (the first: SLC).
        const uint16_t block = uint16_t(le16(sector0 + 6));
        const uint32_t first = le32(sector0 + 8);
        const uint16_t count = uint16_t(le16(sector0 + 12));
        const bool slc = sector0[14] != 0;
        if (count == 0 || count > 8) return false;
        reply.dataIn = true;
        reply.sizedByHost = true;
        reply.data.assign(size_t(count) * kAuBytes, 0);
        const bool is5220 = core.id.controller.tag == "5220";
        for (uint16_t i = 0; i < count; ++i) {
            uint8_t* d = reply.status.data() + 24 * i;
            const uint32_t au = first + i;
            uint32_t unit = 0, status = kStatusErased;
            uint64_t counter = 0;
            uint8_t* bytes = reply.data.data() + size_t(i) * kAuBytes;
            if (!slc && au < kTlcAus && block >= 1 && block <= dataBlocks(core)) {
                unit = uint32_t(block - 1) * kTlcAus + au;
                if (unit < units(core)) {
                    status = 0, counter = 2;
                    ssize_t n =
                        pread(core.dataFd, bytes, kAuBytes, off_t(uint64_t(unit) * kAuBytes));
                    if (n != ssize_t(kAuBytes)) status = 0x81;
                }
            } else if (!slc && au < kStaleUnits && block == dataBlocks(core) + 1) {
                unit = au, status = 0, counter = 1;
                std::memset(bytes, 0xA5, kAuBytes);
            }
            const uint64_t type = 0;
            if (is5220) {
                putLe64(d, type << 60 | (counter << 16 & 0x0FFFFFFFFFFF0000ull));
                putLe32(d + 8, unit);
            } else {
                putLe32(d + 4, unit);
                putLe64(d + 8, type << 60 | counter);
            }
            putLe32(d + 20, status);
        }
        return true;
    }
};

}  // namespace
}  // namespace drivesim

DRIVESIM_CONTROLLER(f5216, Controller5216)
