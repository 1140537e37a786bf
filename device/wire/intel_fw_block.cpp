/*
 * Builds the RAID driver's firmware control blocks and reads its replies. Each request starts from
 * request(), which fills the control header and the shared request fields in a zero-filled buffer.
 * InformationRequest, DownloadRequest and ActivateRequest then add the fields their function
 * needs. ReturnCode and ParseInformation read a reply in the same layout and check its size first.
 */
#include "intel_fw_block.h"

#include <algorithm>
#include <cstring>

#include "bytes/order.h"

namespace sealcore {

namespace intel_fw {
namespace {

// The block is 64 header and request bytes plus the data. Byte 24 counts what follows the 28-byte
// control header: for the 128-byte information reply that is 192 - 28 = 164. The return code at 20
// is left zero.
std::vector<uint8_t> request(Function function, uint32_t dataLength) {
    std::vector<uint8_t> b(kDataOffset + dataLength, 0);
    bytes::putLe32(&b[0], 28);
    std::memcpy(&b[4], "IntelFw ", 8);
    bytes::putLe32(&b[12], kTimeoutSeconds);
    bytes::putLe32(&b[16], kControlCode);
    bytes::putLe32(&b[24], uint32_t(b.size() - 28));
    bytes::putLe32(&b[28], function);
    bytes::putLe32(&b[32], kFlagController);
    bytes::putLe32(&b[40], dataLength);
    return b;
}

}  // namespace

std::vector<uint8_t> InformationRequest() {
    return request(kInformation, uint32_t(kInformationBytes));
}

std::vector<uint8_t> DownloadRequest(const uint8_t* piece, uint32_t length, uint64_t offset,
                                     uint64_t totalSize) {
    std::vector<uint8_t> b = request(kDownload, length);
    bytes::putLe64(&b[48], offset);
    bytes::putLe64(&b[56], totalSize);
    if (piece && length) std::memcpy(&b[kDataOffset], piece, length);
    return b;
}

std::vector<uint8_t> ActivateRequest(uint8_t slot) {
    std::vector<uint8_t> b = request(kActivate, 0);
    bytes::putLe32(&b[36], slot);
    return b;
}

// A block too short to hold the return code yields 1, so it can never read as zero.
uint32_t ReturnCode(const std::vector<uint8_t>& block) {
    return block.size() >= kReturnCodeOffset + 4 ? bytes::le32(&block[kReturnCodeOffset]) : 1;
}

Information ParseInformation(const std::vector<uint8_t>& block) {
    Information info;
    if (block.size() < kDataOffset + kInformationBytes) return info;
    const uint8_t* p = &block[kDataOffset];
    info.upgradeSupport = p[0] != 0;
    // Capped at 7 so that slot i, read at data offset 16 + 16i, stays inside the 128 bytes the
    // request reserves.
    info.slotCount = std::min<uint8_t>(p[1], 7);
    info.payloadAlignment = bytes::le32(p + 4);
    for (uint8_t i = 0; i < info.slotCount; ++i) {
        const uint8_t* s = p + 16 + 16 * i;
        info.slots.push_back({s[0], s[1] != 0});
    }
    return info;
}

}  // namespace intel_fw

}  // namespace sealcore
