// The bridge firmware download: the image laid out for the bridge
// (wire/firmware_image.h) with the payload deciphered under BridgeTextKey
// where the bridge needs it, then sent in chunks. Everything an image header
// says is checked against the image before a byte is read from it or sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/transport/scsi_pass_through.h"
#include "device/wire/firmware_image.h"

namespace sealcore {

// Checks the image and lays out what goes to the bridge: the payload, then the
// header. With hostDecipher and a payload tagged 90, the payload is deciphered
// from byte 2048 to its end and the header's tag cleared. send is filled only
// when the answer is None.
FirmwareImageFault PrepareFirmwareSend(const uint8_t* image, size_t imageLength, bool hostDecipher,
                                       std::vector<uint8_t>& send);

// Prepares and sends the image in chunks, 4 tries each; stops at the first
// failed chunk (chunks already sent are not repeated). A refused image sends
// nothing; its reason goes to fault when given.
bool DownloadFirmware(DeviceHandle drive, const uint8_t* image, size_t imageLength,
                      bool hostDecipher, FirmwareImageFault* fault = nullptr);

}  // namespace sealcore
