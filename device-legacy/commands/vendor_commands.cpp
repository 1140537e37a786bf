/*
 * Implements the controller families' vendor commands on top of a drive's route. Vendor is the
 * base for the ATA-style commands: it sends a sector-padded buffer through SendDeviceCommand and,
 * for reads, checks that the whole reply arrived. Firmware information is read, unscrambled by
 * controller code and checked against the family texts. Authorisation and the paired request/reply
 * exchanges build on that, and the exchanges share a random tag from the instance's generator. The
 * NVMe vendor forms build their command and send a copy of the data that they own, using the
 * route's timing.
 */
#include "commands/vendor_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "bytes/order.h"
#include "bytes/tea.h"
#include "device/report/text_format.h"
#include "device/transport/command_route.h"
#include "device/transport/command_status.h"
#include "device/wire/controller_traits.h"
#include "platform/keys.h"

namespace glimora {
namespace {

// Lengths above UINT32_MAX are refused because the length is passed on as a uint32_t. The data is
// copied into a buffer of its own before the send.
platform::Status sendNvmeOut(sealcore::DriveHandle drive, const sealcore::NvmeCommand& cmd,
                             const uint8_t* data, size_t length, sealcore::CommandTiming timing,
                             sealcore::NvmeCompletion* completion) {
    if (!data || length == 0 || length > UINT32_MAX) return sealcore::NotSent("no vendor data");
    std::vector<uint8_t> buffer(data, data + length);
    return sealcore::RouteFor(drive.commandPath)
        .sendNvmeTimed(drive, cmd, buffer.data(), uint32_t(length), sealcore::kDataOut,
                       timing.timeoutSeconds, timing.tries, completion);
}

}  // namespace

// The tag generator is seeded once per instance from std::random_device.
VendorCommandSet::VendorCommandSet(ControllerTexts texts)
    : texts_(std::move(texts)), random_(std::random_device{}()) {}

platform::Status VendorCommandSet::Vendor(sealcore::DriveHandle drive,
                                          const VendorAtaCommand& command, uint32_t lowAddress,
                                          uint8_t* data, size_t length) {
    // The sector count comes from VendorSectors. Zero sectors, or more than 0xFFFF, is refused
    // because the count is sent as 16 bits.
    const uint32_t sectors = VendorSectors(command, length);
    if (!data || sectors == 0 || sectors > 0xFFFF)
        return sealcore::NotSent("no room for the vendor data");
    const bool out = command.command == vendor::kWrite;
    // The padded buffer is zeroed, so an outgoing payload shorter than its sectors is sent with
    // trailing zeros.
    std::vector<uint8_t> buffer(size_t(sectors) * 512, 0);
    if (out) std::memcpy(buffer.data(), data, length);
    // A failure, or any successful write, returns here. Only a successful read goes on to the
    // length check and the copy back.
    if (platform::Status s = SendDeviceCommand(
            drive, command.command, command.subCode, lowAddress, buffer.data(), uint16_t(sectors),
            out ? sealcore::kDataOut : sealcore::kDataIn, vendor::kFeatures, vendor::kDevice,
            command.timeoutSeconds, command.tries);
        !s || out) {
        return s;
    }
    // A reply shorter than the sectors asked for is no reply.
    if (RouteOf(drive).carriesAta() && drive.device) {
        // For example, a read of 2 sectors needs 1024 bytes back. If only 512 are transferred, the
        // call fails with EIO and the caller's buffer is left as it was.
        const size_t transferred = drive.device->lastScsiResult().transferred;
        if (transferred < buffer.size()) {
            return platform::Status::failure(
                EIO,
                sealcore::FormatToString("vendor 0x%02X/0x%02X on %s: %zu of %zu bytes came back",
                                         command.command, command.subCode,
                                         drive.device->name().c_str(), transferred, buffer.size()));
        }
    }
    // Only length bytes go back to the caller; the padding past them is dropped.
    std::memcpy(data, buffer.data(), length);
    return platform::Status::success();
}

// Reads fwinfo::kSize bytes with the vendor command and unscrambles them in place by the drive's
// controller code. A failed read leaves the block not unscrambled.
platform::Status VendorCommandSet::ReadInformationBlock(sealcore::DriveHandle drive,
                                                        uint8_t* block) {
    if (platform::Status s = Vendor(drive, vendor::kReadFirmwareInfo,
                                    vendor::kReadFirmwareInfo.lowAddress, block, fwinfo::kSize);
        !s) {
        return s;
    }
    UnscrambleFirmwareInfo(block, drive.controllerCode);
    return platform::Status::success();
}

platform::Status VendorCommandSet::ReadFirmwareInfo(sealcore::DriveHandle drive, uint8_t* buffer,
                                                    size_t length) {
    std::array<uint8_t, fwinfo::kSize> block{};
    if (!buffer) return sealcore::NotSent("no buffer for the firmware information");
    if (platform::Status s = ReadInformationBlock(drive, block.data()); !s) return s;
    // The caller gets the bytes, cut to length, even when the family test below fails.
    std::memcpy(buffer, block.data(), std::min(length, block.size()));
    // The test looks at the whole block, not only at what was copied out.
    if (!FamilyTestPasses(texts_, CommandSetOf(RouteOf(drive)), block.data(), block.size())) {
        return platform::Status::failure(ENODEV, "the firmware information names no family here");
    }
    return platform::Status::success();
}

// The family test must pass first, since the key is looked up from the same block and the same
// family texts.
platform::Status VendorCommandSet::AuthorizeVendorCommands(sealcore::DriveHandle drive) {
    std::array<uint8_t, fwinfo::kSize> block{};
    if (platform::Status s = ReadFirmwareInfo(drive, block.data(), block.size()); !s) return s;
    auto key = AuthKeyFor(texts_, CommandSetOf(RouteOf(drive)), block.data(), block.size());
    if (!key) return platform::Status::failure(ENOKEY, "no authorisation key for this family");
    std::array<uint8_t, 512> sector{};
    // The key goes at the start of a zeroed sector. The TEA key is its first teaKey.size() bytes,
    // and only key->size() bytes are encrypted in place.
    std::memcpy(sector.data(), key->data(), key->size());
    bytes::TeaKey teaKey;
    std::memcpy(teaKey.data(), key->data(), teaKey.size());
    bytes::teaEncrypt(sector.data(), key->size(), teaKey);
    const platform::Status sent = Vendor(drive, vendor::kAuthorize, vendor::kAuthorize.lowAddress,
                                         sector.data(), sector.size());
    // The sector is wiped before any return, so the encrypted key does not stay in the stack array
    // whether or not the send worked.
    std::fill(sector.begin(), sector.end(), 0);
    if (!sent) return sent;
    // Success is judged by reading the block again: the authorised byte of the fresh information
    // block must be 1.
    if (platform::Status s = ReadInformationBlock(drive, block.data()); !s) return s;
    if (block[fwinfo::kAuthorised] != 1) {
        return platform::Status::failure(EACCES, "the drive did not take the authorisation");
    }
    return platform::Status::success();
}

platform::Status VendorCommandSet::VendorExchange(sealcore::DriveHandle drive,
                                                  const ExchangeRequest& request, uint8_t* data,
                                                  size_t length, uint8_t* status512) {
    if (!drive.device) return sealcore::NotSent("no device");
    if (length && !data) return sealcore::NotSent("no buffer for the exchange");
    if (request.kind != exchange::kDataOut && request.kind != exchange::kDataIn) {
        return sealcore::NotSent("no exchange of this kind");
    }
    // One extra sector carries the request header. For example, 1000 bytes gives 2 data sectors
    // and 3 in all, and that total must stay within 0xFFFF.
    const size_t sectors = (length + 511) / 512;
    if (sectors + 1 > 0xFFFF) return sealcore::NotSent("exchange too long");
    // The same random tag is the low address of both the request and its reply, which pairs them.
    const uint32_t tag = uint32_t(random_());
    const std::array<uint8_t, 512> first = ExchangeSector(request);
    std::vector<uint8_t> reply;
    // Outgoing data travels with the request after the header sector, and the reply is a single
    // status sector.
    if (request.kind == exchange::kDataOut) {
        std::vector<uint8_t> sent((sectors + 1) * 512, 0);
        std::memcpy(sent.data(), first.data(), first.size());
        if (length) std::memcpy(sent.data() + 512, data, length);
        if (platform::Status s =
                Vendor(drive, vendor::kExchangeRequest, tag, sent.data(), sent.size());
            !s) {
            return s;
        }
        reply.assign(512, 0);
    } else {
        // Incoming data sends only the header sector and takes the data plus one status sector
        // back: 1000 bytes gives a 1536-byte reply.
        std::array<uint8_t, 512> sent = first;
        if (platform::Status s =
                Vendor(drive, vendor::kExchangeRequest, tag, sent.data(), sent.size());
            !s) {
            return s;
        }
        reply.assign((sectors + 1) * 512, 0);
    }
    if (platform::Status s = Vendor(drive, vendor::kExchangeReply, tag, reply.data(), reply.size());
        !s) {
        return s;
    }
    // Data comes from the start of the reply and status from its last 512 bytes. For 1000 bytes
    // in, that is bytes 0-999 and bytes 1024-1535. With data out, the status is the whole reply.
    if (request.kind == exchange::kDataIn && length) std::memcpy(data, reply.data(), length);
    if (status512) std::memcpy(status512, reply.data() + reply.size() - 512, 512);
    return platform::Status::success();
}

platform::Status VendorCommandSet::ExchangeInto512(sealcore::DriveHandle drive,
                                                   const ExchangeRequest& request, uint8_t* buffer,
                                                   size_t length, uint8_t* status512) {
    // Always exchanges exactly 512 bytes, whatever length asks for, then copies out at most 512.
    std::array<uint8_t, 512> data{};
    if (!buffer) return sealcore::NotSent("no buffer for the reply");
    if (platform::Status s = VendorExchange(drive, request, data.data(), data.size(), status512);
        !s) {
        return s;
    }
    std::memcpy(buffer, data.data(), std::min(length, data.size()));
    return platform::Status::success();
}

platform::Status VendorCommandSet::ReadFlashId(sealcore::DriveHandle drive, uint8_t* buffer,
                                               size_t length, uint8_t* status512) {
    // Controllers whose traits read the flash ID directly skip the exchange, and status512 is then
    // left untouched.
    if (sealcore::TraitsOfController(drive.controllerCode).readsFlashIdDirectly) {
        return ReadFlashIdDirect(drive, buffer, length);
    }
    return ExchangeInto512(drive, ReadFlashIdRequest(), buffer, length, status512);
}

platform::Status VendorCommandSet::ReadFlashParameters(sealcore::DriveHandle drive, uint8_t* buffer,
                                                       size_t length, uint8_t* status512) {
    return ExchangeInto512(drive, ReadFlashParametersRequest(), buffer, length, status512);
}

platform::Status VendorCommandSet::ReadUpdateStatus(sealcore::DriveHandle drive, uint8_t* buffer,
                                                    size_t length, uint8_t value) {
    return ExchangeInto512(drive, ReadUpdateStatusRequest(value), buffer, length, nullptr);
}

platform::Status VendorCommandSet::WriteCode(sealcore::DriveHandle drive, uint32_t address,
                                             const uint8_t* buffer, size_t length, uint8_t subType,
                                             uint8_t* status512, uint8_t byte26) {
    if (!buffer || length == 0) return sealcore::NotSent("no code");
    // VendorExchange takes writable data, so the caller's const code is passed as a copy.
    std::vector<uint8_t> data(buffer, buffer + length);
    return VendorExchange(drive, WriteCodeRequest(address, subType, byte26), data.data(), length,
                          status512);
}

// The two ReadAu forms differ only in the address type that ReadAuRequest builds from.
platform::Status VendorCommandSet::ReadAu(sealcore::DriveHandle drive, uint8_t* buffer,
                                          size_t length, const std::array<uint8_t, 5>& context,
                                          const AuAddressA& address, uint8_t* status512) {
    return VendorExchange(drive, ReadAuRequest(context, address), buffer, length, status512);
}

platform::Status VendorCommandSet::ReadAu(sealcore::DriveHandle drive, uint8_t* buffer,
                                          size_t length, const std::array<uint8_t, 5>& context,
                                          const AuAddressB& address, uint8_t* status512) {
    return VendorExchange(drive, ReadAuRequest(context, address), buffer, length, status512);
}

platform::Status VendorCommandSet::ReadPrivateArea(sealcore::DriveHandle drive, uint8_t* buffer,
                                                   size_t length) {
    return Vendor(drive, vendor::kReadPrivateArea, vendor::kReadPrivateArea.lowAddress, buffer,
                  length);
}

platform::Status VendorCommandSet::SetFwRever(sealcore::DriveHandle drive, const uint8_t* payload,
                                              size_t length) {
    // The stamp must fit in kMaxFwReverSectors sectors of 512 bytes each.
    if (!payload || length == 0 || length > size_t(vendor::kMaxFwReverSectors) * 512) {
        return sealcore::NotSent("no revision stamp that fits");
    }
    std::vector<uint8_t> data(payload, payload + length);
    return Vendor(drive, vendor::kSetFwRever, vendor::kSetFwRever.lowAddress, data.data(), length);
}

platform::Status VendorCommandSet::ReadSpiCode(sealcore::DriveHandle drive, uint8_t* buffer,
                                               size_t length) {
    return Vendor(drive, vendor::kReadSpiCode, vendor::kReadSpiCode.lowAddress, buffer, length);
}

platform::Status VendorCommandSet::ReadFlashIdDirect(sealcore::DriveHandle drive, uint8_t* buffer,
                                                     size_t length) {
    return Vendor(drive, vendor::kReadFlashIdDirect, vendor::kReadFlashIdDirect.lowAddress, buffer,
                  length);
}

platform::Status VendorCommandSet::ReadRecoveryCapacity(sealcore::DriveHandle drive,
                                                        uint64_t* sectors) {
    std::array<uint8_t, vendor::kRecoveryCapacitySectors * 512> reply{};
    if (!sectors) return sealcore::NotSent("nowhere to put the capacity");
    // The capacity is the reply's first eight bytes, read little-endian.
    if (platform::Status s =
            Vendor(drive, vendor::kReadRecoveryCapacity, vendor::kReadRecoveryCapacity.lowAddress,
                   reply.data(), reply.size());
        !s) {
        return s;
    }
    *sectors = bytes::le64(reply.data());
    return platform::Status::success();
}

platform::Status VendorCommandSet::ReadRecoveryData(sealcore::DriveHandle drive, uint32_t lba,
                                                    uint8_t* buffer, uint16_t sectors) {
    // The LBA is sent as the vendor command's low address, and sectors × 512 bytes are read.
    return Vendor(drive, vendor::kReadRecoveryData, lba, buffer, size_t(sectors) * 512);
}

platform::Status VendorCommandSet::WriteCodeNvme(sealcore::DriveHandle drive, const uint8_t* buffer,
                                                 size_t length, uint32_t offsetSectors,
                                                 uint8_t subType, bool last,
                                                 sealcore::NvmeCompletion* completion) {
    const sealcore::NvmeCommand cmd =
        WriteCodeNvmeCommand(uint32_t(length), offsetSectors, subType, last);
    // The timing comes from the route's vendor code timing, while the send goes through the route
    // picked by drive.commandPath.
    return sendNvmeOut(drive, cmd, buffer, length, RouteOf(drive).vendorCodeTiming(), completion);
}

platform::Status VendorCommandSet::VcDownloadCode(sealcore::DriveHandle drive,
                                                  const uint8_t* buffer, size_t length,
                                                  uint32_t offsetBytes,
                                                  sealcore::NvmeCompletion* completion) {
    // The length must be a non-zero multiple of 4 and the offset a multiple of 4. For example,
    // 4096 at offset 8 passes, but 4098 fails.
    if (length < 4 || length % 4 || offsetBytes % 4)
        return sealcore::NotSent("code not in whole dwords");
    const sealcore::NvmeCommand cmd = VcDownloadCodeCommand(uint32_t(length), offsetBytes);
    return sendNvmeOut(drive, cmd, buffer, length, RouteOf(drive).vendorCodeTiming(), completion);
}

platform::Status VendorCommandSet::VcCommand(sealcore::DriveHandle drive, const uint8_t* data,
                                             size_t length, uint32_t sectors, uint8_t subCode) {
    const std::optional<sealcore::CommandTiming> timing = RouteOf(drive).vendorDataTiming();
    // Routes without vendor data timing refuse the command before the data is checked at all.
    if (!timing) return sealcore::NotOnThisRoute("vendor NVMe data command");
    if (!data || length == 0) return sealcore::NotSent("no vendor data");
    std::vector<uint8_t> payload(data, data + length);
    // A block sub-command is sent as one zero-padded 512-byte sector holding at most
    // sizeof(VendorBlock) bytes, whatever sector count the caller gave.
    if (subCode == kVcSubBlock) {
        payload.assign(512, 0);
        std::memcpy(payload.data(), data, std::min<size_t>(length, sizeof(VendorBlock)));
        sectors = 1;
    }
    const sealcore::NvmeCommand cmd = VcCommandCommand(uint32_t(payload.size()), subCode, sectors);
    return sendNvmeOut(drive, cmd, payload.data(), payload.size(), *timing, nullptr);
}

platform::Status VendorCommandSet::VcDownloadImage(sealcore::DriveHandle drive,
                                                   const uint8_t* image, size_t length) {
    constexpr size_t kChunk = 4096;
    if (!image || length == 0) return sealcore::NotSent("no image");
    // Each chunk is announced by a block giving its dword count minus one and its dword offset,
    // and is then sent itself. The first failure stops the download.
    for (size_t offset = 0; offset < length; offset += kChunk) {
        // NVMe moves whole dwords: a short last chunk is padded with zeros.
        const size_t taken = std::min(kChunk, length - offset);
        std::vector<uint8_t> chunk((taken + 3) / 4 * 4, 0);
        std::memcpy(chunk.data(), image + offset, taken);
        // For 5001 bytes, the first chunk is 4096 bytes: 1024 dwords, block(1023, 0) and 8
        // sectors. The second takes 905 bytes and pads them to 908: 227 dwords, block(226, 1024)
        // and 1 sector.
        const uint32_t dwords = uint32_t(chunk.size() / 4);
        const VendorBlock block = VcDownloadBlock(dwords - 1, uint32_t(offset / 4));
        if (platform::Status s = VcCommand(drive, block.data(), block.size(), 1, kVcSubBlock); !s) {
            return s;
        }
        // The sector count is the chunk size divided by 512, rounded down, so a chunk under 512
        // bytes is sent with 0 sectors.
        if (platform::Status s = VcCommand(drive, chunk.data(), chunk.size(),
                                           uint32_t(chunk.size() / 512), kVcDownload);
            !s) {
            return s;
        }
    }
    return platform::Status::success();
}

platform::Status VendorCommandSet::VcCommit(sealcore::DriveHandle drive, uint8_t parameter1,
                                            uint8_t parameter2) {
    // The commit is a single block sub-command carrying both parameters.
    const VendorBlock block = VcCommitBlock(parameter1, parameter2);
    return VcCommand(drive, block.data(), block.size(), 1, kVcSubBlock);
}

ControllerTexts ControllerTextsFromKeysFile() {
    // The texts are built through a lookup that reads each name with platform::keys::text.
    return ControllerTexts::From([](std::string_view name) { return platform::keys::text(name); });
}

// ATA wins when a route carries both command sets, and a route that carries neither gives None.
CommandSet CommandSetOf(const sealcore::CommandRoute& route) {
    if (route.carriesAta()) return CommandSet::Ata;
    return route.carriesNvme() ? CommandSet::Nvme : CommandSet::None;
}

}  // namespace glimora
