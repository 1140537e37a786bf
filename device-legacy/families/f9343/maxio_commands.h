// The vendor command layer of the 9343 family's controllers: ATA commands
// with the controller's vendor blocks (0xFF 0xE5, opcode, parameters) written
// to a magic address and their data phases, vendor mode, the controller
// information and its authorisation, and the standard microcode download.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "device/transport/drive_commands.h"
#include "platform/status.h"
#include "wire/reply_fields.h"

namespace glimora {

namespace maxio {
inline constexpr uint8_t kSetDeviceInfo = 0x33;
inline constexpr uint8_t kReadControllerInfo = 0x51;
inline constexpr uint8_t kAuthorize = 0x52;
inline constexpr uint8_t kJumpToPram = 0x82;
inline constexpr uint8_t kJumpToLoader = 0x83;
inline constexpr uint8_t kReadController = 0x86;
inline constexpr uint8_t kWriteController = 0x87;
inline constexpr uint32_t kBlockAddress = 0x1234FF;
inline constexpr uint32_t kDataAddressBase = 0x123400;
inline constexpr size_t kDeviceInfoBytes = 76;
// What the controller's boot loader and a program loaded into it identify as.
inline constexpr const char* kLoaderModel = "Generi Loader SATA Device";
inline constexpr const char* kProgramModel = "Maxiotek GDP";

// The loaded loader's recovery commands (features of 0xFC/0xFD) and sizes.
inline constexpr uint8_t kReadSubInfo = 0xF0;
inline constexpr uint8_t kReadNodeBuffer = 0xF1;
inline constexpr uint8_t kReadDataBuffer = 0xF2;
inline constexpr uint8_t kReadSourceStatus = 0xF3;
inline constexpr uint8_t kSyncStatus = 0xF4;
inline constexpr size_t kSubInfoBytes = 4096;
inline constexpr size_t kNodeBufferBytes = 32768;
inline constexpr size_t kUnitBytes = kDataBufferUnitBytes;
inline constexpr size_t kMostFaas = 10;
}  // namespace maxio

// The texts the controllers answer with: family tags 7 and 9 and the key
// text of the information sector, from the keys settings file (no defaults).
struct MaxioTexts {
    std::optional<std::string> tag7, tag9, infoKey;
    static MaxioTexts FromKeysFile();
};

class MaxioCommand {
  public:
    explicit MaxioCommand(MaxioTexts texts = MaxioTexts::FromKeysFile())
        : texts_(std::move(texts)) {}

    platform::Status SetVendorMode(sealcore::DriveHandle drive, bool on);
    platform::Status SetFeature(sealcore::DriveHandle drive, uint8_t features, uint8_t count);
    platform::Status IdentifySata(sealcore::DriveHandle drive, uint8_t* identify512);
    // A vendor block (opcode, parameters from byte 3), then its data phase:
    // sectors in or out (0: none).
    platform::Status Block(sealcore::DriveHandle drive, uint8_t opcode, const uint8_t* parameters,
                           size_t length);
    platform::Status DataIn(sealcore::DriveHandle drive, uint8_t opcode, uint8_t* data,
                            uint16_t sectors);
    platform::Status DataOut(sealcore::DriveHandle drive, uint8_t opcode, const uint8_t* data,
                             uint16_t sectors);
    platform::Status ReadController(sealcore::DriveHandle drive, uint32_t address, uint8_t* data,
                                    uint16_t sectors);
    platform::Status WriteController(sealcore::DriveHandle drive, uint32_t address,
                                     const uint8_t* data, uint16_t sectors);
    platform::Status JumpToLoader(sealcore::DriveHandle drive, uint8_t kind);
    platform::Status JumpToPram(sealcore::DriveHandle drive);
    platform::Status StdDownloadMicrocode(sealcore::DriveHandle drive, const uint8_t* data,
                                          uint16_t sectors, uint32_t offsetSectors);
    platform::Status SetDeviceInfo(sealcore::DriveHandle drive, const uint8_t* record76);

    // Done when the information sector, deciphered, begins with tag 7 or 9.
    // The sector goes to sector512.
    platform::Status ReadControllerInfo(sealcore::DriveHandle drive, uint8_t* sector512);
    // Done when the controller says it is authorised; EACCES when it says not.
    platform::Status AuthorizeMaxio(sealcore::DriveHandle drive);

    const MaxioTexts& Texts() const { return texts_; }

  private:
    platform::Status Send(sealcore::DriveHandle drive, uint8_t command, uint32_t lba, uint8_t* data,
                          uint16_t sectors, uint8_t direction, uint16_t features);
    // One command with 28-bit registers; 30 s, 3 tries 500 ms apart.
    platform::Status Command(sealcore::DriveHandle drive, uint8_t command, uint8_t features,
                             uint8_t count, uint32_t lba, uint8_t* data, uint16_t sectors,
                             uint8_t direction);
    MaxioTexts texts_;
};

// The recovery commands of a loaded loader on one drive handle. Every
// command counts; the loader counts as well and answers with its count in
// the reply's second word. A reply with another count is resynchronised
// (0xFC/0xF4 with the host's count) and the command repeated.
class MaxioSeq {
  public:
    platform::Status ReadSubInfo(sealcore::DriveHandle drive, uint8_t* data4096);
    platform::Status ReadNodeBuffer(sealcore::DriveHandle drive, uint16_t block, uint16_t page,
                                    uint8_t* data32k);
    // The FAAs' units: a header unit (byte 0 status, byte 1 count, from
    // byte 8 a state per FAA), then one 4096-byte unit per FAA.
    platform::Status ReadDataBuffer(sealcore::DriveHandle drive, const uint32_t* faas, size_t count,
                                    uint8_t* out);
    platform::Status ReadSourceStatus(sealcore::DriveHandle drive, uint8_t* data512);
    uint32_t Counter() const { return counter_; }

  private:
    platform::Status In(sealcore::DriveHandle drive, uint8_t function, uint32_t lba, uint8_t* data,
                        size_t length);
    platform::Status Out(sealcore::DriveHandle drive, uint8_t function, uint8_t* data512);
    platform::Status Sync(sealcore::DriveHandle drive);
    uint32_t counter_ = 0;
};

}  // namespace glimora
