// The vendor command set the controller families talk to their controllers
// with: single vendor commands (0xFC/0xFD with a sub-code) on whatever route
// the drive has, the tagged exchange built from them, the firmware
// information and the authorisation, and the vendor NVMe commands. A family
// object holds one set: its random generator draws the exchange tags.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>

#include "device/transport/command_route.h"
#include "device/transport/drive_commands.h"
#include "platform/status.h"
#include "wire/family_tags.h"

namespace glimora {

// Every tag and key the keys settings file holds.
ControllerTexts ControllerTextsFromKeysFile();

// What a route carries, as the family tags ask it.
CommandSet CommandSetOf(const sealcore::CommandRoute& route);

}  // namespace glimora
#include "wire/vendor_blocks.h"

namespace glimora {

class VendorCommandSet {
  public:
    explicit VendorCommandSet(ControllerTexts texts = ControllerTextsFromKeysFile());

    // The 512-byte information read with 0xFC/0xA1, unscrambled by the
    // drive's controller code; the first length bytes (at most 512) go to
    // buffer. Fails on a failed read, and when the block fails the family
    // test of the route (the data is copied all the same).
    platform::Status ReadFirmwareInfo(sealcore::DriveHandle drive, uint8_t* buffer, size_t length);
    // Sends the family's authorisation key text, enciphered under itself,
    // with 0xFD/0xA5; done when the information then shows byte 144 = 1.
    platform::Status AuthorizeVendorCommands(sealcore::DriveHandle drive);

    // The tagged exchange: the request (with the data after sector 0 for
    // kind 1) under a fresh tag, then the reply under the same tag (the data
    // for kind 2, then the status sector, copied to status512 when given).
    platform::Status VendorExchange(sealcore::DriveHandle drive, const ExchangeRequest& request,
                                    uint8_t* data, size_t length, uint8_t* status512);
    platform::Status ReadFlashId(sealcore::DriveHandle drive, uint8_t* buffer, size_t length,
                                 uint8_t* status512);
    platform::Status ReadFlashParameters(sealcore::DriveHandle drive, uint8_t* buffer,
                                         size_t length, uint8_t* status512);
    platform::Status ReadUpdateStatus(sealcore::DriveHandle drive, uint8_t* buffer, size_t length,
                                      uint8_t value);
    platform::Status WriteCode(sealcore::DriveHandle drive, uint32_t address, const uint8_t* buffer,
                               size_t length, uint8_t subType, uint8_t* status512, uint8_t byte26);
    platform::Status ReadAu(sealcore::DriveHandle drive, uint8_t* buffer, size_t length,
                            const std::array<uint8_t, 5>& context, const AuAddressA& address,
                            uint8_t* status512);
    platform::Status ReadAu(sealcore::DriveHandle drive, uint8_t* buffer, size_t length,
                            const std::array<uint8_t, 5>& context, const AuAddressB& address,
                            uint8_t* status512);

    platform::Status ReadPrivateArea(sealcore::DriveHandle drive, uint8_t* buffer, size_t length);
    // The payload at the start of zeroed sectors (at most 127).
    platform::Status SetFwRever(sealcore::DriveHandle drive, const uint8_t* payload, size_t length);
    platform::Status ReadSpiCode(sealcore::DriveHandle drive, uint8_t* buffer, size_t length);
    platform::Status ReadFlashIdDirect(sealcore::DriveHandle drive, uint8_t* buffer, size_t length);
    platform::Status ReadRecoveryCapacity(sealcore::DriveHandle drive, uint64_t* sectors);
    platform::Status ReadRecoveryData(sealcore::DriveHandle drive, uint32_t lba, uint8_t* buffer,
                                      uint16_t sectors);

    // Vendor NVMe commands: code chunks, code downloads and vendor blocks.
    platform::Status WriteCodeNvme(sealcore::DriveHandle drive, const uint8_t* buffer,
                                   size_t length, uint32_t offsetSectors, uint8_t subType,
                                   bool last, sealcore::NvmeCompletion* completion);
    platform::Status VcDownloadCode(sealcore::DriveHandle drive, const uint8_t* buffer,
                                    size_t length, uint32_t offsetBytes,
                                    sealcore::NvmeCompletion* completion);
    // Sub-code 0xFF: a 16-byte vendor block sent in a zeroed sector; any
    // other: the data as given (sectors = its sector count). Routes 2, 3, 4, 6.
    // The families' vendor data-out commands (NvmeVendorDataOut) are these.
    platform::Status VcCommand(sealcore::DriveHandle drive, const uint8_t* data, size_t length,
                               uint32_t sectors, uint8_t subCode);
    // The image in 4096-byte chunks: a download block, then the chunk.
    platform::Status VcDownloadImage(sealcore::DriveHandle drive, const uint8_t* image,
                                     size_t length);
    platform::Status VcCommit(sealcore::DriveHandle drive, uint8_t parameter1, uint8_t parameter2);

    const ControllerTexts& Texts() const { return texts_; }

  private:
    // One vendor ATA command of length bytes in whole sectors; a reply shorter
    // than asked fails.
    platform::Status Vendor(sealcore::DriveHandle drive, const VendorAtaCommand& command,
                            uint32_t lowAddress, uint8_t* data, size_t length);
    platform::Status ReadInformationBlock(sealcore::DriveHandle drive, uint8_t* block);
    platform::Status ExchangeInto512(sealcore::DriveHandle drive, const ExchangeRequest& request,
                                     uint8_t* buffer, size_t length, uint8_t* status512);

    ControllerTexts texts_;
    std::mt19937 random_;
};

}  // namespace glimora
