/*
 * Builds the byte layouts of vendor commands: sector counts for vendor ATA transfers, in-place
 * unscrambling of the firmware information block, 48-byte exchange requests and their first
 * sector, vendor NVMe admin commands and 16-byte vendor blocks. Every builder starts from a zeroed
 * value and fills only its own fields, so untouched bytes stay 0. The ReadAu builders write a
 * context and an address through the local put helper, which treats the command block and
 * parameter word as one run.
 */
#include "wire/vendor_blocks.h"

#include <cstring>

#include "bytes/order.h"
#include "bytes/tea.h"
#include "device/wire/controller_traits.h"

namespace glimora {

uint32_t VendorSectors(const VendorAtaCommand& command, size_t length) {
    // Rounds up to whole 512-byte sectors, and any command with the private area's sub-code then
    // rounds up to a multiple of 8: its 16856 bytes give 33 sectors, then 40. Length 0 gives 0.
    uint32_t sectors = uint32_t((length + 511) / 512);
    if (command.subCode == vendor::kReadPrivateArea.subCode) sectors = (sectors + 7) / 8 * 8;
    return sectors;
}

void UnscrambleFirmwareInfo(uint8_t* block, uint8_t controllerCode) {
    bytes::TeaKey key;
    // The key is copied out before any range is deciphered; the key bytes (128-143) and the flag
    // byte at 156 lie outside every range deciphered below.
    std::memcpy(key.data(), block + fwinfo::kKey, key.size());
    const sealcore::InfoScramble scramble =
        sealcore::TraitsOfController(controllerCode).infoScramble;
    if (scramble == sealcore::InfoScramble::TextAndRange176) {
        bytes::teaDecrypt(block, fwinfo::kTextBytes, key);
        bytes::teaDecrypt(block + fwinfo::kRange5, 32, key);
    } else if (scramble == sealcore::InfoScramble::TextAndName || block[fwinfo::kScrambled] != 0) {
        bytes::teaDecrypt(block, fwinfo::kTextBytes, key);
        bytes::teaDecrypt(block + fwinfo::kName, fwinfo::kNameBytes, key);
    }
}

std::array<uint8_t, 512> ExchangeSector(const ExchangeRequest& request) {
    std::array<uint8_t, 512> sector{};
    // Only request bytes 24-47 reach the sector; kind and the zero bytes are left out, and bytes
    // 24-47 fill sector offsets 0-23.
    std::memcpy(sector.data(), request.command, sizeof request.command);
    std::memcpy(sector.data() + 16, request.parameter, sizeof request.parameter);
    return sector;
}

namespace {

ExchangeRequest request(uint8_t kind, uint8_t code) {
    ExchangeRequest r{};
    r.kind = kind;
    r.command[0] = code;
    return r;
}

// Request bytes from 24 on as one run: the command block, then the parameter word.
void put(ExchangeRequest& r, size_t requestOffset, const uint8_t* data, size_t n) {
    uint8_t run[24];
    std::memcpy(run, r.command, 16);
    std::memcpy(run + 16, r.parameter, 8);
    // requestOffset must lie in 24-47 and requestOffset - 24 + n may not exceed 24: offset 30 with
    // a 16-byte address covers command bytes 6-15 and parameter bytes 0-5.
    std::memcpy(run + (requestOffset - 24), data, n);
    std::memcpy(r.command, run, 16);
    std::memcpy(r.parameter, run + 16, 8);
}

ExchangeRequest readAu(const std::array<uint8_t, 5>& context, const uint8_t* address, size_t n) {
    ExchangeRequest r = request(exchange::kDataIn, exchange::kReadAu);
    // The context starts at 25, so command byte 0, the exchange code, keeps its value.
    put(r, 25, context.data(), context.size());
    put(r, 30, address, n);
    return r;
}

}  // namespace

ExchangeRequest ReadFlashIdRequest() {
    return request(exchange::kDataIn, exchange::kReadFlashId);
}

ExchangeRequest ReadFlashParametersRequest() {
    return request(exchange::kDataIn, exchange::kReadFlashParameters);
}

ExchangeRequest ReadUpdateStatusRequest(uint8_t value) {
    ExchangeRequest r = request(exchange::kDataIn, exchange::kReadUpdateStatus);
    r.command[1] = value;
    return r;
}

ExchangeRequest WriteCodeRequest(uint32_t address, uint8_t subType, uint8_t byte26) {
    ExchangeRequest r = request(exchange::kDataOut, exchange::kWriteCode);
    r.command[1] = subType;
    r.command[2] = byte26;
    // The address fills request bytes 28-31, little-endian.
    bytes::putLe32(r.command + 4, address);
    return r;
}

ExchangeRequest ReadAuRequest(const std::array<uint8_t, 5>& context, const AuAddressA& a) {
    uint8_t address[16];
    bytes::putLe16(address, a.block);
    bytes::putLe32(address + 2, a.auIndex);
    bytes::putLe16(address + 6, a.auCount);
    std::memcpy(address + 8, a.mode.data(), a.mode.size());
    return readAu(context, address, sizeof address);
}

ExchangeRequest ReadAuRequest(const std::array<uint8_t, 5>& context, const AuAddressB& b) {
    uint8_t address[12];
    bytes::putLe16(address, b.block);
    bytes::putLe16(address + 2, b.auIndex);
    bytes::putLe16(address + 4, b.auCount);
    std::memcpy(address + 6, b.mode.data(), b.mode.size());
    return readAu(context, address, sizeof address);
}

sealcore::NvmeCommand WriteCodeNvmeCommand(uint32_t bytes, uint32_t offsetSectors, uint8_t subType,
                                           bool last) {
    sealcore::NvmeCommand c;
    c.opcode = 0xC1;
    c.cdw10 = bytes / 4;
    c.cdw12 = 0x80000088;
    // Example: offsetSectors 0x12345, subType 9 and last true give 0x80012345, as the offset keeps
    // its low 16 bits and the sub-type its low 3.
    c.cdw13 = (offsetSectors & 0xFFFF) | uint32_t(subType & 7) << 16 | (last ? 1u << 31 : 0);
    return c;
}

sealcore::NvmeCommand VcDownloadCodeCommand(uint32_t bytes, uint32_t offsetBytes) {
    sealcore::NvmeCommand c;
    c.opcode = 0xDD;
    // A dword count minus one and a dword offset: 4096 bytes at offset 8192 give cdw10 1023 and
    // cdw11 2048.
    c.cdw10 = bytes / 4 - 1;
    c.cdw11 = offsetBytes / 4;
    return c;
}

sealcore::NvmeCommand VcCommandCommand(uint32_t dataBytes, uint8_t subCode, uint32_t sectors) {
    sealcore::NvmeCommand c;
    c.opcode = 0xC1;
    c.nsid = 0;
    c.cdw10 = dataBytes / 4;
    c.cdw14 = 0x123400 + subCode;
    c.cdw15 = sectors;
    return c;
}

VendorBlock VcDownloadBlock(uint32_t dwordsMinusOne, uint32_t dwordOffset) {
    VendorBlock b{};
    b[0] = 0xFF;
    b[1] = 0xE5;
    b[2] = kVcDownload;
    // Multi-byte parameters here are big-endian, unlike the little-endian fields of the exchange
    // requests.
    bytes::putBe32(&b[3], dwordsMinusOne);
    bytes::putBe32(&b[7], dwordOffset);
    return b;
}

VendorBlock VcCommitBlock(uint8_t parameter1, uint8_t parameter2) {
    VendorBlock b{};
    b[0] = 0xFF;
    b[1] = 0xE5;
    b[2] = kVcCommit;
    b[3] = parameter1;
    b[4] = parameter2;
    return b;
}

}  // namespace glimora
