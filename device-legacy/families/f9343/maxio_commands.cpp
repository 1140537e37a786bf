/*
 * Builds the 9343 family's vendor commands from single 28-bit ATA commands, and runs the loader's
 * counted recovery commands. MaxioCommand::Command is the one path to the drive. Behind a USB
 * bridge it sends an ATA PASS-THROUGH(12) CDB, and otherwise a task file directly, with up to
 * three attempts. Each vendor operation writes a 512-byte block (0xFF 0xE5, opcode, parameters) to
 * kBlockAddress, then moves its data at kDataAddressBase plus the opcode; callers here always send
 * the block first. MaxioSeq keeps a count that the loader must echo, and resynchronises when a
 * reply carries a different count.
 */
#include "families/f9343/maxio_commands.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "bytes/order.h"
#include "bytes/tea.h"
#include "device/report/text_format.h"
#include "device/transport/command_route.h"
#include "device/transport/command_status.h"
#include "device/transport/device_sleep.h"
#include "device/transport/scsi_pass_through.h"
#include "device/wire/ata_commands.h"
#include "families/base/family_texts.h"
#include "platform/keys.h"
#include "wire/reply_fields.h"

namespace glimora {
namespace {

// This device register value goes into every command built here; bit 6 selects LBA addressing.
constexpr uint8_t kDevice = 0xE0;
// Each attempt is also checked against the clock: a reply that arrives after 31 s counts as a
// failure.
constexpr uint8_t kTimeoutSeconds = 30;
constexpr int kTries = 3;
// The counted commands: each tried once, the count decides a repeat.
constexpr uint8_t kSeqTimeoutSeconds = 30;
// MaxioSeq::In sends its command at most this many times, resynchronising after each reply whose
// count does not match.
constexpr int kSeqRepeats = 10;
// Sync polls at most ten times, sleeping 500 ms between polls, so it waits about 4.5 s in total.
constexpr int kSyncPolls = 10;

// An absent or empty text, or one longer than 16 bytes, gives no key. A shorter text is padded
// with spaces, so "abc" fills bytes 0–2 and spaces fill the rest.
std::optional<bytes::TeaKey> keyOf(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 16) return std::nullopt;
    bytes::TeaKey key;
    key.fill(' ');
    std::memcpy(key.data(), text->data(), text->size());
    return key;
}

}  // namespace

// Each text is read by its name; no fallback value is supplied here.
MaxioTexts MaxioTexts::FromKeysFile() {
    MaxioTexts t;
    t.tag7 = platform::keys::text("FamilyTag7");
    t.tag9 = platform::keys::text("FamilyTag9");
    t.infoKey = platform::keys::text("MaxioInfoKey");
    return t;
}

// Only the low byte of the sector count reaches the count register: 256 sectors put 0 there while
// still transferring 131072 bytes.
platform::Status MaxioCommand::Send(sealcore::DriveHandle drive, uint8_t command, uint32_t lba,
                                    uint8_t* data, uint16_t sectors, uint8_t direction,
                                    uint16_t features) {
    return Command(drive, command, uint8_t(features), uint8_t(sectors), lba, data, sectors,
                   direction);
}

platform::Status MaxioCommand::Command(sealcore::DriveHandle drive, uint8_t command,
                                       uint8_t features, uint8_t count, uint32_t lba, uint8_t* data,
                                       uint16_t sectors, uint8_t direction) {
    // A command with a data phase but no buffer, or with zero sectors, is refused without being
    // sent.
    if (!RouteOf(drive).carriesAta()) return sealcore::NotOnThisRoute("vendor ATA command");
    if (direction != sealcore::kNoData && (!data || sectors == 0))
        return sealcore::NotSent("no data for the command");
    // For example, 8 sectors give 4096 bytes; a no-data command transfers nothing.
    const uint32_t length = direction == sealcore::kNoData ? 0 : uint32_t(sectors) * 512;
    // The block and data-phase opcodes go as DMA; every other command goes as PIO or as no-data.
    const bool dma = command == 0x86 || command == 0x88;
    platform::Status ok;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        // A transport failure simply moves on to the next attempt, after this 500 ms pause.
        if (attempt > 0) sealcore::DeviceSleep(std::chrono::milliseconds(500));
        const auto started = std::chrono::steady_clock::now();
        if (RouteOf(drive).behindUsbBridge()) {
            // The bridge takes ATA PASS-THROUGH(12): protocol, then the
            // transfer counted in sectors of the count register, towards the
            // host or the drive. A drive attached directly gets the task file.
            uint8_t cdb[12] = {0xA1};
            // These are the SAT protocol values (3 non-data, 6 DMA, 4 PIO in, 5 PIO out), placed
            // in bits 4:1 of byte 1.
            const uint8_t protocol = direction == sealcore::kNoData   ? 3
                                     : dma                            ? 6
                                     : direction == sealcore::kDataIn ? 4
                                                                      : 5;
            cdb[1] = uint8_t(protocol << 1);
            // This byte selects a byte-block transfer counted in the sector count field, plus the
            // direction bit: 0x0E for data in, 0x06 for data out, 0x00 for no data.
            cdb[2] = direction == sealcore::kNoData   ? 0x00
                     : direction == sealcore::kDataIn ? 0x0E
                                                      : 0x06;
            cdb[3] = features;
            cdb[4] = count;
            // The CDB carries only LBA bits 23:0; the device register stays kDevice.
            cdb[5] = uint8_t(lba);
            cdb[6] = uint8_t(lba >> 8);
            cdb[7] = uint8_t(lba >> 16);
            cdb[8] = kDevice;
            cdb[9] = command;
            // A no-data command goes through the in call with a null buffer and zero length.
            ok = direction == sealcore::kDataOut
                     ? sealcore::ScsiPassThroughOut(drive.device, cdb, 12, data, length,
                                                    kTimeoutSeconds, 1)
                     : sealcore::ScsiPassThroughIn(drive.device, cdb, 12,
                                                   direction == sealcore::kDataIn ? data : nullptr,
                                                   length, kTimeoutSeconds, 1);
        } else {
            sealcore::AtaPassThroughRequest r;
            // The direct path always requires the drive to be ready, and marks the direction and
            // DMA in the flags.
            r.ataFlags = sealcore::kAtaFlagsDrdyRequired |
                         (direction == sealcore::kDataIn ? sealcore::kAtaFlagsDataIn : 0) |
                         (direction == sealcore::kDataOut ? sealcore::kAtaFlagsDataOut : 0) |
                         (dma ? sealcore::kAtaFlagsUseDma : 0);
            r.dataTransferLength = length;
            r.timeOutValue = kTimeoutSeconds;
            r.currentTaskFile.features = features;
            r.currentTaskFile.sectorCount = count;
            r.currentTaskFile.lbaLow = uint8_t(lba);
            r.currentTaskFile.lbaMid = uint8_t(lba >> 8);
            r.currentTaskFile.lbaHigh = uint8_t(lba >> 16);
            r.currentTaskFile.device = kDevice;
            r.currentTaskFile.command = command;
            // Only a Done result counts as success; any other result carries its reason into ok.
            const sealcore::AtaDirectResult sent = SendAtaDirect(drive.device, r, data);
            ok = sent.kind == sealcore::AtaDirectResult::Done ? platform::Status::success()
                                                              : sent.why;
        }
        if (!ok) continue;
        // A reply that took longer than the time-out is not trusted.
        if (std::chrono::steady_clock::now() - started < std::chrono::seconds(31)) return ok;
        // A late success becomes ETIMEDOUT and is retried; if all three attempts are late, the
        // caller gets this failure.
        ok = platform::Status::failure(
            ETIMEDOUT, sealcore::FormatToString(
                           "vendor ATA 0x%02X: the reply came after the time-out", command));
    }
    // After three failed attempts, this is the last attempt's status.
    return ok;
}

platform::Status MaxioCommand::SetFeature(sealcore::DriveHandle drive, uint8_t features,
                                          uint8_t count) {
    // SET FEATURES takes no data and no address.
    return Command(drive, 0xEF, features, count, 0, nullptr, 0, sealcore::kNoData);
}

platform::Status MaxioCommand::SetVendorMode(sealcore::DriveHandle drive, bool on) {
    return SetFeature(drive, 0xDA, on ? 0x41 : 0x46);
}

platform::Status MaxioCommand::IdentifySata(sealcore::DriveHandle drive, uint8_t* identify512) {
    // IDENTIFY DEVICE reads one 512-byte sector.
    return Send(drive, 0xEC, 0, identify512, 1, sealcore::kDataIn, 0);
}

platform::Status MaxioCommand::Block(sealcore::DriveHandle drive, uint8_t opcode,
                                     const uint8_t* parameters, size_t length) {
    // Parameters longer than 509 bytes are cut to fit after the three header bytes; the rest of
    // the sector stays zero.
    std::array<uint8_t, 512> block{};
    block[0] = 0xFF;
    block[1] = 0xE5;
    block[2] = opcode;
    if (parameters) std::memcpy(block.data() + 3, parameters, std::min<size_t>(length, 509));
    return Send(drive, 0x88, maxio::kBlockAddress, block.data(), 1, sealcore::kDataOut, 0);
}

platform::Status MaxioCommand::DataIn(sealcore::DriveHandle drive, uint8_t opcode, uint8_t* data,
                                      uint16_t sectors) {
    // The opcode goes in the address's low byte, so opcode 0x51 reads at 0x123451.
    return Send(drive, 0x86, maxio::kDataAddressBase | opcode, data, sectors, sealcore::kDataIn, 0);
}

platform::Status MaxioCommand::DataOut(sealcore::DriveHandle drive, uint8_t opcode,
                                       const uint8_t* data, uint16_t sectors) {
    // The copy gives Send a mutable buffer; the caller must supply sectors*512 readable bytes.
    std::vector<uint8_t> copy(data, data + size_t(sectors) * 512);
    return Send(drive, 0x88, maxio::kDataAddressBase | opcode, copy.data(), sectors,
                sealcore::kDataOut, 0);
}

platform::Status MaxioCommand::ReadController(sealcore::DriveHandle drive, uint32_t address,
                                              uint8_t* data, uint16_t sectors) {
    // The address goes big-endian into the block's parameters, so 0x12345678 is sent as 12 34 56
    // 78.
    const uint8_t be[4] = {uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                           uint8_t(address)};
    if (platform::Status s = Block(drive, maxio::kReadController, be, 4); !s) return s;
    return DataIn(drive, maxio::kReadController, data, sectors);
}

platform::Status MaxioCommand::WriteController(sealcore::DriveHandle drive, uint32_t address,
                                               const uint8_t* data, uint16_t sectors) {
    const uint8_t be[4] = {uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                           uint8_t(address)};
    if (platform::Status s = Block(drive, maxio::kWriteController, be, 4); !s) return s;
    return DataOut(drive, maxio::kWriteController, data, sectors);
}

platform::Status MaxioCommand::JumpToLoader(sealcore::DriveHandle drive, uint8_t kind) {
    // The kind is the block's only parameter byte, at byte 3; no data phase follows.
    return Block(drive, maxio::kJumpToLoader, &kind, 1);
}

platform::Status MaxioCommand::JumpToPram(sealcore::DriveHandle drive) {
    return Block(drive, maxio::kJumpToPram, nullptr, 0);
}

platform::Status MaxioCommand::StdDownloadMicrocode(sealcore::DriveHandle drive,
                                                    const uint8_t* data, uint16_t sectors,
                                                    uint32_t offsetSectors) {
    std::vector<uint8_t> copy(data, data + size_t(sectors) * 512);
    // The command is the standard ATA DOWNLOAD MICROCODE, and a drive reads
    // subcommand 3 (with offsets) as the ATA standard lays it out: the block
    // count (the sectors sent) in the count register with its high byte in
    // LBA bits 7:0, the buffer offset (in sectors) in LBA bits 23:8. An
    // offset put in LBA bits 7:0 would be read as the count's high byte and
    // the command refused.
    const uint32_t lba = offsetSectors << 8 | uint32_t(sectors >> 8);
    // For example, 300 sectors at offset 16 put 0x2C in the count register and 0x1001 in the LBA.
    return Command(drive, 0x92, 0x03, uint8_t(sectors), lba, copy.data(), sectors,
                   sealcore::kDataOut);
}

platform::Status MaxioCommand::SetDeviceInfo(sealcore::DriveHandle drive, const uint8_t* record76) {
    // Parameter byte 0 stays zero and the 76-byte record follows, so the record lands at block
    // bytes 4–79.
    std::array<uint8_t, 1 + maxio::kDeviceInfoBytes> p{};
    std::memcpy(p.data() + 1, record76, maxio::kDeviceInfoBytes);
    return Block(drive, maxio::kSetDeviceInfo, p.data(), p.size());
}

platform::Status MaxioCommand::ReadControllerInfo(sealcore::DriveHandle drive, uint8_t* sector) {
    // The same feature as SetVendorMode(true) is sent before the block.
    if (platform::Status s = SetFeature(drive, 0xDA, 0x41); !s) return s;
    if (platform::Status s = Block(drive, maxio::kReadControllerInfo, nullptr, 0); !s) return s;
    if (platform::Status s = DataIn(drive, maxio::kReadControllerInfo, sector, 1); !s) return s;
    const auto key = keyOf(texts_.infoKey);
    if (!key)
        return platform::Status::failure(ENOKEY, "no key text for the controller information");
    // Only the first 64 bytes are deciphered. When the key is missing, the sector has been read
    // but is left enciphered.
    bytes::teaDecrypt(sector, 64, *key);
    const std::string head = ControllerInfoTag(sector);
    // Either tag is compared over 6 characters. On ENODEV the sector still holds the deciphered
    // data.
    if (HasTagPrefix(head, texts_.tag7, 6) || HasTagPrefix(head, texts_.tag9, 6)) {
        return platform::Status::success();
    }
    return platform::Status::failure(ENODEV, "the controller information names no family here");
}

platform::Status MaxioCommand::AuthorizeMaxio(sealcore::DriveHandle drive) {
    std::array<uint8_t, 512> info{};
    // A success here means the key text exists, so *key below is never empty.
    if (platform::Status s = ReadControllerInfo(drive, info.data()); !s) return s;
    const auto key = keyOf(texts_.infoKey);
    std::array<uint8_t, 512> proof{};
    // The proof is the controller's 16-byte key field, enciphered with the same key, at the start
    // of a zero-filled sector.
    std::memcpy(proof.data(), ControllerInfoKey(info.data()), 16);
    bytes::teaEncrypt(proof.data(), 16, *key);
    if (platform::Status s = Block(drive, maxio::kAuthorize, nullptr, 0); !s) return s;
    if (platform::Status s = DataOut(drive, maxio::kAuthorize, proof.data(), 1); !s) return s;
    // The information is read again to learn whether the controller took the proof.
    if (platform::Status s = ReadControllerInfo(drive, info.data()); !s) return s;
    if (!ControllerInfoAuthorised(info.data())) {
        return platform::Status::failure(EACCES, "the controller did not take the authorisation");
    }
    return platform::Status::success();
}

platform::Status MaxioSeq::In(sealcore::DriveHandle drive, uint8_t function, uint32_t lba,
                              uint8_t* data, size_t length) {
    // Only whole sectors are requested: 4096 bytes give 8, and any remainder below 512 bytes is
    // not read.
    const uint16_t sectors = uint16_t(length / 512);
    for (int repeat = 0; repeat < kSeqRepeats; ++repeat) {
        // The host count rises before every send, repeats included, and the reply must carry
        // exactly that count.
        ++counter_;
        if (platform::Status s =
                SendDeviceCommand(drive, 0xFC, 0, lba, data, sectors, sealcore::kDataIn, function,
                                  kDevice, kSeqTimeoutSeconds, 1);
            !s) {
            return s;
        }
        if (SequenceCounter(data) == counter_) return platform::Status::success();
        // On a mismatch, Sync brings the loader to the host's count before the command is
        // repeated.
        if (platform::Status s = Sync(drive); !s) return s;
    }
    // After ten replies out of step, data holds the last reply.
    return platform::Status::failure(
        EPROTO,
        sealcore::FormatToString("loader command 0x%02X: the count stayed out of step", function));
}

platform::Status MaxioSeq::Out(sealcore::DriveHandle drive, uint8_t function, uint8_t* data512) {
    // No count comes back here, so only a later In can notice a step lost by this command.
    ++counter_;
    return SendDeviceCommand(drive, 0xFD, 0, 0, data512, 1, sealcore::kDataOut, function, kDevice,
                             kSeqTimeoutSeconds, 1);
}

platform::Status MaxioSeq::Sync(sealcore::DriveHandle drive) {
    std::array<uint8_t, 512> reply{};
    // This failure is returned when every poll answers with another count; a transport failure
    // replaces it.
    platform::Status last = platform::Status::failure(
        EPROTO, "loader resynchronisation: the loader's count did not follow");
    for (int poll = 0; poll < kSyncPolls; ++poll) {
        if (poll > 0) sealcore::DeviceSleep(std::chrono::milliseconds(500));
        // The host count travels in the LBA field; the poll succeeds once the reply echoes it.
        if (platform::Status s =
                SendDeviceCommand(drive, 0xFC, 0, counter_, reply.data(), 1, sealcore::kDataIn,
                                  maxio::kSyncStatus, kDevice, kSeqTimeoutSeconds, 1);
            !s) {
            last = s;
        } else if (SequenceCounter(reply.data()) == counter_) {
            return s;
        }
    }
    return last;
}

platform::Status MaxioSeq::ReadSubInfo(sealcore::DriveHandle drive, uint8_t* data) {
    return In(drive, maxio::kReadSubInfo, 0, data, maxio::kSubInfoBytes);
}

platform::Status MaxioSeq::ReadNodeBuffer(sealcore::DriveHandle drive, uint16_t block,
                                          uint16_t page, uint8_t* data) {
    // Block 5 and page 2 give the LBA 0x00020005.
    return In(drive, maxio::kReadNodeBuffer, uint32_t(page) << 16 | block, data,
              maxio::kNodeBufferBytes);
}

platform::Status MaxioSeq::ReadDataBuffer(sealcore::DriveHandle drive, const uint32_t* faas,
                                          size_t count, uint8_t* out) {
    // Only 1 to 10 FAAs are accepted; otherwise nothing is sent.
    if (count == 0 || count > maxio::kMostFaas) return sealcore::NotSent("no FAAs or too many");
    std::array<uint8_t, 512> list{};
    // The request sector holds the count, then each FAA, all little-endian 32-bit, so 2 FAAs fill
    // bytes 0–11.
    bytes::putLe32(list.data(), uint32_t(count));
    for (size_t i = 0; i < count; ++i) bytes::putLe32(list.data() + 4 + 4 * i, faas[i]);
    if (platform::Status s = Out(drive, maxio::kReadDataBuffer, list.data()); !s) return s;
    // With 3 FAAs, out must hold four units: one header unit and one unit per FAA.
    return In(drive, maxio::kReadDataBuffer, 0, out, (count + 1) * maxio::kUnitBytes);
}

platform::Status MaxioSeq::ReadSourceStatus(sealcore::DriveHandle drive, uint8_t* data) {
    return In(drive, maxio::kReadSourceStatus, 0, data, 512);
}

}  // namespace glimora
