/*
 * Gives the behaviour the family controllers start from and override: it marks download support in
 * the ATA and NVMe identify data, builds and enciphers the 512-byte firmware information block,
 * and serves vendor reads and writes and the NVMe vendor opcodes 0xC1 and 0xDD. A vendor exchange
 * takes two calls: the write runs exchange() and parks its reply in core.exchange, and the next
 * read with the same low address collects it and clears it. Code images build up in per-sub-type
 * files in the drive folder, while firmware downloads go to the firmware stager. Authorisation,
 * code-write progress and the revision stamp live in core.st.controller, and a change to them sets
 * core.dirty.
 */
#include "generic.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "bytes/tea.h"
#include "drivesim/src/drive_store.h"
#include "drivesim/src/firmware_image.h"

namespace drivesim {
namespace {

namespace fs = std::filesystem;

// NVMe status values: (status code type << 8) | status code.
constexpr uint16_t kNvmeSuccess = 0x0000;
constexpr uint16_t kNvmeInvalidField = 0x0002;
constexpr uint16_t kNvmeCommandSequenceError = 0x000C;
constexpr uint16_t kNvmeInvalidImage = 0x0107;

// The information block's fields.
constexpr size_t kVersionOffset = 11;
// Byte offsets in the 512-byte block; the key at 128 is also the TEA key scramble() reads back, so
// firmwareInformation must fill it before scramble runs.
constexpr size_t kKeyOffset = 128;
constexpr size_t kAuthorisedOffset = 144;
constexpr size_t kScrambleFlagOffset = 156;
constexpr size_t kNameOffset = 400;
constexpr size_t kNameOffsetTag5 = 176;

// The code images WriteCode and WriteCodeNvme write, by sub-type.
fs::path codeFile(const DriveCore& core, int subType) {
    // Sub-type 2 is the image the SPI code read returns.
    return core.folder / ("code-" + std::to_string(subType) + ".bin");
}

bool writeCode(DriveCore& core, int subType, uint64_t offset, const uint8_t* data, size_t length,
               bool fresh) {
    // A fresh write truncates, so a new image never keeps the tail of an older, longer one;
    // otherwise the bytes land at offset and the rest of the file stays.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : 0);
    const int fd = ::open(codeFile(core, subType).c_str(), flags, 0600);
    const bool ok = fd >= 0 && pwrite(fd, data, length, off_t(offset)) == ssize_t(length);
    if (fd >= 0) close(fd);
    return ok;
}

uint64_t codeSize(const DriveCore& core, int subType) {
    std::error_code ec;
    auto size = fs::file_size(codeFile(core, subType), ec);
    // A missing or unreadable file counts as size 0, so an append to it starts at offset 0.
    return ec ? 0 : size;
}

bool tagEnciphersAlways(const std::string& tag) {
    // These tags set the scramble flag whatever the spec's scrambled setting; tag 5 has no flag
    // and scramble() always enciphers it.
    return tag == "5" || tag == "10" || tag == "11" || tag == "12" || tag == "5220";
}

void putText(uint8_t* p, const std::string& text, size_t room) {
    // Copies at most room bytes with no terminator or padding, so the block must already be
    // zeroed.
    std::memcpy(p, text.data(), std::min(text.size(), room));
}

// Fills length bytes: a short read continues where it stopped, end of file zero-fills the rest and
// still succeeds, and only a read error gives false. Example: 1024 bytes asked 512 before the end
// give 512 image bytes and 512 zeros.
bool readImage(const DriveCore& core, uint64_t offset, uint8_t* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = pread(core.dataFd, data + done, length - done, off_t(offset + done));
        if (n < 0) return false;
        if (n == 0) {
            std::memset(data + done, 0, length - done);
            break;
        }
        done += size_t(n);
    }
    return true;
}

}  // namespace

std::string GenericController::tagKeyName(const std::string& tag) {
    return "FamilyTag" + tag;
}

std::string GenericController::authKeyName(const std::string& tag) {
    // The 5216 controllers take one key for their tags 10 and 12.
    return "VendorAuthKey" + (tag == "12" ? std::string("10") : tag);
}

std::optional<std::string> GenericController::tagText(const DriveCore& core) {
    // A tag text in the spec wins over the keyed lookup; with neither, firmwareInformation fails.
    if (core.id.controller.tagText) return core.id.controller.tagText;
    return core.keyText ? core.keyText(tagKeyName(core.id.controller.tag)) : std::nullopt;
}

std::optional<std::string> GenericController::authKeyText(const DriveCore& core) {
    std::optional<std::string> key = core.id.controller.authKeyText;
    if (!key && core.keyText) key = core.keyText(authKeyName(core.id.controller.tag));
    // Keys over 16 characters are refused; shorter ones are padded with spaces to the 16 bytes of
    // a TEA key.
    if (!key || key->size() > 16) return std::nullopt;
    key->resize(16, ' ');
    return key;
}

void GenericController::identifyAta(const DriveCore& core, uint8_t* d) const {
    const ControllerSpec& c = core.id.controller;
    auto word = [d](int w) { return uint16_t(le16(d + 2 * w)); };
    auto set = [d](int w, uint16_t v) { putLe16(d + 2 * w, v); };
    // Without download support the words stay as the caller filled them; words 83 and 86 keep
    // their other bits, while 119 and 120 are replaced whole.
    if (c.downloadSupported) {
        set(83, word(83) | 0x0001);  // DOWNLOAD MICROCODE supported
        set(86, word(86) | 0x0001);  // ... and enabled
        set(119, 0x4010);            // download with offsets supported
        set(120, 0x4010);            // ... and enabled
        set(234, c.downloadBlocksMax ? 1 : 0);
        set(235, c.downloadBlocksMax);
    }
}

void GenericController::identifyNvme(const DriveCore& core, uint8_t* d) const {
    const ControllerSpec& c = core.id.controller;
    // Byte 256 is the low byte of OACS, bit 2 declaring firmware download and commit; byte 260 is
    // FRMW: bit 0 first slot read-only, bits 1-3 the slot count, bit 4 activation without reset.
    // Example: 3 slots with the first read-only give 0x07.
    if (c.downloadSupported) putLe16(d + 256, uint16_t(le16(d + 256) | 0x0004));
    d[260] = uint8_t((c.firstSlotReadOnly ? 0x01 : 0) | (c.firmwareSlots & 7) << 1 |
                     (c.activateWithoutReset ? 0x10 : 0));
}

bool GenericController::firmwareInformation(const DriveCore& core, uint8_t* block) const {
    auto tag = tagText(core);
    if (!tag) return false;
    const ControllerSpec& c = core.id.controller;
    std::memset(block, 0, 512);
    std::string text = *tag;
    // The tag is cut or padded with '_' to 11 characters and the version to 8, so the version
    // always starts at byte 11. Example: tag ABC and version 1.2 give ABC________1.2 and five
    // spaces.
    text.resize(kVersionOffset, '_');
    std::string version = core.id.firmwareVersion;
    version.resize(8, ' ');
    putText(block, text + version, 64);
    std::memcpy(block + kKeyOffset, core.id.controllerKey.data(), 16);
    block[kAuthorisedOffset] = authorised(core) ? 1 : 0;
    // Tag 5 keeps no flag byte, since scramble() enciphers its block unconditionally.
    if (c.tag != "5") block[kScrambleFlagOffset] = c.scrambled || tagEnciphersAlways(c.tag);
    putText(block + (c.tag == "5" ? kNameOffsetTag5 : kNameOffset), c.firmwareName, 32);
    std::array<uint8_t, vendor::kFwReverBytes> rever{};
    // With no stamp set, the revision field stays zero.
    if (!core.st.controller.fwRever.empty()) {
        bytesFromHex(core.st.controller.fwRever, rever.data(), rever.size());
    }
    std::memcpy(block + fwReverOffset(core), rever.data(), rever.size());
    return true;
}

void GenericController::scramble(const DriveCore& core, uint8_t* block) const {
    const ControllerSpec& c = core.id.controller;
    bytes::TeaKey key;
    // The key is the controller key firmwareInformation wrote at 128; only the text at 0-63 and
    // the name field are enciphered, so key, flag and stamp stay readable.
    std::memcpy(key.data(), block + kKeyOffset, 16);
    if (c.tag == "5") {
        bytes::teaEncrypt(block, 64, key);
        bytes::teaEncrypt(block + kNameOffsetTag5, 32, key);
    } else if (block[kScrambleFlagOffset]) {
        bytes::teaEncrypt(block, 64, key);
        bytes::teaEncrypt(block + kNameOffset, 32, key);
    }
}

size_t GenericController::fwReverOffset(const DriveCore& core) const {
    return core.id.controller.tag == "5" ? 208 : 192;
}

void GenericController::flashIdBlock(const DriveCore& core, uint8_t* block) const {
    std::memset(block, 0, 512);
    uint8_t id[6] = {};
    // The hex flash ID fills 6 bytes, and each chip gets a copy at the start of its own 16-byte
    // slot.
    bytesFromHex(core.id.controller.flashId, id, sizeof id);
    for (int chip = 0; chip < core.id.controller.flashChips; ++chip) {
        std::memcpy(block + 16 * chip, id, sizeof id);
    }
}

void GenericController::flashParameterBlock(const DriveCore& core, uint8_t* block) const {
    // Channels x chip enables = the chips of the flash ID, as the families check.
    std::memset(block, 0, 512);
    const uint8_t chips = core.id.controller.flashChips;
    // Example: 4 chips give 2 channels of 2 chips, 3 chips give 1 channel of 3.
    const uint8_t channels = chips % 2 == 0 ? 2 : 1;
    for (size_t at : {31, 35}) {
        block[at] = channels;
        block[at + 1] = uint8_t(chips / channels);
        block[at + 2] = 1;  // logical units
        block[at + 3] = 0;  // extra chip enables
    }
}

bool GenericController::vendor(DriveCore& core, const VendorCall& call) const {
    return call.write ? vendorWrite(core, call) : vendorRead(core, call);
}

bool GenericController::vendorRead(DriveCore& core, const VendorCall& call) const {
    std::vector<uint8_t> reply;
    switch (call.subCode) {
        case vendor::kFirmwareInfo: {
            // The block is built and enciphered anew on each read, so it shows the current
            // authorisation and stamp.
            if (call.lowAddress != 0) return false;
            reply.assign(512, 0);
            if (!firmwareInformation(core, reply.data())) return false;
            scramble(core, reply.data());
            break;
        }
        case vendor::kExchange: {
            auto& pending = core.exchange;
            // The low address must repeat the tag the write stored.
            if (!pending || pending->tag != call.lowAddress) {
                pending.reset();  // out of sequence: the request is spent
                return false;
            }
            // Every exchange read ends with a 512-byte status sector; the data part before it must
            // be empty for replies without data, and for fixed-size replies equal their size
            // rounded up to 512. Example: a 700-byte reply needs a 1536-byte call.
            const size_t dataLength = call.length >= 512 ? call.length - 512 : 0;
            if (call.length < 512 || (!pending->dataIn && dataLength != 0) ||
                (pending->dataIn && !pending->sizedByHost &&
                 dataLength != (pending->data.size() + 511) / 512 * 512)) {
                pending.reset();
                return false;
            }
            std::memset(call.data, 0, call.length);
            // A host-sized read longer than the data gets zeros after it; a shorter one takes only
            // the leading bytes.
            const size_t replyLength = std::min(pending->data.size(), dataLength);
            if (replyLength) std::memcpy(call.data, pending->data.data(), replyLength);
            std::memcpy(call.data + dataLength, pending->status.data(), 512);
            pending.reset();
            return true;
        }
        default:
            // Everything but the information block and the exchange needs authorisation.
            if (!authorised(core)) return false;
            switch (call.subCode) {
                case vendor::kPrivateArea:
                    if (call.lowAddress != vendor::kPrivateAreaAddress) return false;
                    break;  // no private data: all zero
                case vendor::kSpiCode: {
                    if (call.lowAddress != vendor::kSpiCodeAddress) return false;
                    auto code = store::readWhole(codeFile(core, 2));
                    // A missing code file leaves the reply empty, which reads as all zeros.
                    if (code) reply.assign(code->begin(), code->end());
                    break;
                }
                case vendor::kFlashIdDirect:
                    if (call.lowAddress != 0) return false;
                    reply.assign(512, 0);
                    flashIdBlock(core, reply.data());
                    break;
                case vendor::kRecoveryCapacity:
                    if (call.lowAddress != 0) return false;
                    reply.assign(8, 0);
                    putLe64(reply.data(), core.sectors());
                    break;
                case vendor::kRecoveryData:
                    // lowAddress is the first sector and length/512 the count; the range must end
                    // at or before core.sectors().
                    if (uint64_t(call.lowAddress) + call.length / 512 > core.sectors())
                        return false;
                    return readImage(core, uint64_t(call.lowAddress) * 512, call.data, call.length);
                default:
                    return false;
            }
    }
    std::memset(call.data, 0, call.length);
    // An empty reply (a private area never written) has no bytes to copy from.
    if (!reply.empty()) std::memcpy(call.data, reply.data(), std::min(reply.size(), call.length));
    return true;
}

bool GenericController::vendorWrite(DriveCore& core, const VendorCall& call) const {
    // Every vendor write carries at least its command sector.
    if (call.length < 512) return false;
    switch (call.subCode) {
        case vendor::kAuthorize: {
            auto key = authKeyText(core);
            if (call.lowAddress != 0 || !key) return false;
            bytes::TeaKey k;
            std::memcpy(k.data(), key->data(), 16);
            uint8_t proof[16];
            std::memcpy(proof, call.data, 16);
            // The proof is the key enciphered under itself: decrypting the first 16 bytes must
            // give the key back.
            bytes::teaDecrypt(proof, sizeof proof, k);
            // A wrong proof is taken without a word; the information shows it.
            const bool good = std::memcmp(proof, key->data(), 16) == 0;
            // A failed proof clears an earlier authorisation; dirty is set only when the state
            // changes.
            if (core.st.controller.authorised != good) {
                core.st.controller.authorised = good;
                core.dirty = true;
            }
            return true;
        }
        case vendor::kExchange: {
            DriveCore::PendingExchange reply;
            reply.tag = call.lowAddress;
            // The old pending reply goes before any check, so a refused or failed request leaves
            // nothing to read.
            core.exchange.reset();
            if (!authorised(core)) return false;
            if (!exchange(core, call.data, call.data + 512, call.length - 512, reply)) return false;
            core.exchange = std::move(reply);
            return true;
        }
        case vendor::kSetFwRever:
            if (call.lowAddress != 0 || !authorised(core)) return false;
            // firmwareInformation decodes this hex back into the block's stamp field.
            core.st.controller.fwRever = hexOf(call.data, vendor::kFwReverBytes);
            core.dirty = true;
            return true;
    }
    return false;
}

bool GenericController::exchange(DriveCore& core, const uint8_t* sector0, const uint8_t* data,
                                 size_t dataLength, DriveCore::PendingExchange& reply) const {
    const uint8_t code = sector0[0];
    // Only WriteCode may bring a data part.
    if (code != vendor::kWriteCode && dataLength != 0) return false;
    reply.dataIn = true;
    switch (code) {
        case vendor::kReadFlashId:
            reply.data.assign(512, 0);
            flashIdBlock(core, reply.data.data());
            return true;
        case vendor::kReadFlashParameters:
            reply.data.assign(512, 0);
            flashParameterBlock(core, reply.data.data());
            return true;
        case vendor::kReadAu:
            // No flash behind the generic controller: every AU reads erased.
            reply.sizedByHost = true;
            return true;
        case vendor::kReadUpdateStatus:
            if (sector0[1] != 1) return false;
            reply.data.assign(512, 0);
            // Reports the last WriteCode result: 0 success, 0xE1 missing data or wrong constant,
            // 0xE2 failed file write.
            putLe32(reply.data.data(), core.st.controller.codeStatus);
            // The status closes the code image being written.
            core.st.controller.codeSubType = -1;
            core.dirty = true;
            return true;
        case vendor::kWriteCode: {
            reply.dataIn = false;
            const int subType = sector0[1];
            ControllerState& st = core.st.controller;
            if (dataLength == 0 || le32(sector0 + 4) != vendor::kWriteCodeConstant) {
                st.codeStatus = 0xE1;
            } else {
                // A write continues only while the same sub-type is open; a new sub-type, or one
                // after ReadUpdateStatus closed it, truncates and starts at 0. Example: two
                // 4096-byte writes for sub-type 2 land at 0 and 4096.
                const bool fresh = st.codeSubType != subType;
                const uint64_t at = fresh ? 0 : codeSize(core, subType);
                st.codeStatus = writeCode(core, subType, at, data, dataLength, fresh) ? 0 : 0xE2;
                st.codeSubType = subType;
            }
            // WriteCode replies carry no data, so the status sector is the only answer.
            putLe32(reply.status.data(), st.codeStatus);
            core.dirty = true;
            return true;
        }
    }
    return false;
}

std::optional<NvmeOutcome> GenericController::nvmeVendor(DriveCore& core, const uint8_t* cmd,
                                                         Direction direction, uint8_t* data,
                                                         size_t length) const {
    // Command dwords 10 to 15 sit at bytes 40 to 60 of the 64-byte submission entry.
    const uint32_t cdw10 = le32(cmd + 40);
    const uint32_t cdw11 = le32(cmd + 44);
    const uint32_t cdw12 = le32(cmd + 48);
    const uint32_t cdw13 = le32(cmd + 52);
    const uint32_t cdw14 = le32(cmd + 56);
    const uint32_t cdw15 = le32(cmd + 60);
    const uint8_t opcode = cmd[0];
    // Other opcodes get no outcome here and are left to the caller.
    if (opcode != 0xC1 && opcode != 0xDD) return std::nullopt;
    if (direction != Direction::Out || length == 0) return NvmeOutcome{kNvmeInvalidField, 0, 0};
    if (!authorised(core)) return NvmeOutcome{kNvmeCommandSequenceError, 0, 0};
    ControllerState& st = core.st.controller;

    // The host's buffer may be larger than the data: the command says how much moves.
    if (opcode == 0xDD) {  // vendor code download: dwords - 1, dword offset
        // cdw10 counts dwords minus one and cdw11 is a dword offset. Example: cdw10 1023 and cdw11
        // 1024 stage 4096 bytes at byte 4096.
        const size_t size = size_t(cdw10) * 4 + 4;
        if (length < size) return NvmeOutcome{kNvmeInvalidField, 0, 0};
        if (!firmware::stage(core, uint64_t(cdw11) * 4, data, size)) {
            return NvmeOutcome{kNvmeInvalidImage, 0, 0};
        }
        return NvmeOutcome{kNvmeSuccess, 0, size};
    }
    // For 0xC1 cdw10 is the dword count itself and must be at least 1; the buffer is cut to it.
    if (size_t(cdw10) * 4 > length || cdw10 == 0) return NvmeOutcome{kNvmeInvalidField, 0, 0};
    length = size_t(cdw10) * 4;

    if (cdw12 == 0x80000088) {  // code write: sector offset, sub-type, last chunk
        // cdw13 packs a sector offset in bits 0-15, the sub-type in bits 16-18 and a last-chunk
        // flag in bit 31. Example: 0x80020008 writes sub-type 2 at byte 4096 as the last chunk.
        const uint64_t offset = uint64_t(cdw13 & 0xFFFF) * 512;
        const int subType = int(cdw13 >> 16 & 7);
        const bool last = cdw13 >> 31;
        const bool fresh = offset == 0;
        // A chunk at offset 0 starts a fresh image; any other must continue the open sub-type
        // exactly at its file's end, so chunks can be neither skipped nor repeated.
        if ((!fresh && (st.codeSubType != subType || offset != codeSize(core, subType))) ||
            !writeCode(core, subType, offset, data, length, fresh)) {
            // A failure closes the image, so the next chunk must start again at offset 0.
            st.codeSubType = -1;
            st.codeStatus = 0xE2;
            core.dirty = true;
            return NvmeOutcome{kNvmeInvalidField, 0, 0};
        }
        st.codeSubType = last ? -1 : subType;
        st.codeStatus = 0;
        core.dirty = true;
        return NvmeOutcome{kNvmeSuccess, 0, length};
    }

    // Block traffic must name the 0x123400 range in cdw14 and namespace 0 in dword 1; cdw14's low
    // byte picks the operation.
    if ((cdw14 & 0xFFFFFF00) != 0x00123400 || le32(cmd + 4) != 0) {
        return NvmeOutcome{kNvmeInvalidField, 0, 0};
    }
    const uint8_t sub = uint8_t(cdw14);
    // cdw15 must give the transfer in 512-byte sectors.
    if (cdw15 != length / 512 && !(sub == 0xFF && cdw15 == 1)) {
        return NvmeOutcome{kNvmeInvalidField, 0, 0};
    }
    if (sub == 0xFF) {  // a vendor block in one sector: FF E5, operation, parameters
        if (length != 512 || data[0] != 0xFF || data[1] != 0xE5) {
            return NvmeOutcome{kNvmeInvalidField, 0, 0};
        }
        if (data[2] == 0x44) {
            // Operation 0x44 announces the next data transfer: its dword count minus one and dword
            // offset, big-endian. Example: 00 00 03 FF gives 1024 dwords, a 4096-byte transfer
            // sent with cdw15 8.
            core.vendorDownload = DriveCore::VendorDownload{be32(data + 3) + 1, be32(data + 7)};
            return NvmeOutcome{kNvmeSuccess, 0, length};
        }
        if (data[2] == 0x45) {
            // Operation 0x45 drops any announced transfer and installs the staged image.
            core.vendorDownload.reset();
            if (!firmware::install(core)) return NvmeOutcome{kNvmeInvalidImage, 0, 0};
            return NvmeOutcome{kNvmeSuccess, 0, length};
        }
        return NvmeOutcome{kNvmeInvalidField, 0, 0};
    }
    if (sub == 0x44) {  // the data of the download block before it
        auto block = core.vendorDownload;
        // The announcement is spent whether or not it matches, so each data transfer needs its own
        // 0x44 block.
        core.vendorDownload.reset();
        if (!block || uint64_t(block->dwords) * 4 != length) {
            return NvmeOutcome{kNvmeCommandSequenceError, 0, 0};
        }
        if (!firmware::stage(core, uint64_t(block->dwordOffset) * 4, data, length)) {
            return NvmeOutcome{kNvmeInvalidImage, 0, 0};
        }
        return NvmeOutcome{kNvmeSuccess, 0, length};
    }
    return NvmeOutcome{kNvmeInvalidField, 0, 0};
}

}  // namespace drivesim

DRIVESIM_CONTROLLER(generic, GenericController)
