/*
 * Turns a firmware image into the bytes the bridge takes and sends them. PrepareFirmwareSend
 * checks and lays out the image, with the bridge text key loader as its key source.
 * DownloadFirmware sends the result chunk by chunk, each chunk as its own pass-through write that
 * carries its length and offset.
 */
#include "firmware_download.h"

#include "bridge_commands.h"
#include "bridge_keys.h"
#include "device/wire/bridge_blocks.h"

namespace sealcore {

namespace {

constexpr int kChunkTries = 4;

}  // namespace

FirmwareImageFault PrepareFirmwareSend(const uint8_t* image, size_t imageLength, bool hostDecipher,
                                       std::vector<uint8_t>& send) {
    return LayOutFirmwareSend(image, imageLength, hostDecipher, LoadBridgeTextKey, send);
}

bool DownloadFirmware(DeviceHandle drive, const uint8_t* image, size_t imageLength,
                      bool hostDecipher, FirmwareImageFault* fault) {
    std::vector<uint8_t> send;
    const FirmwareImageFault why = PrepareFirmwareSend(image, imageLength, hostDecipher, send);
    // The reason is written whether or not the image is refused, so after a good layout the caller
    // sees None.
    if (fault) *fault = why;
    if (why != FirmwareImageFault::None) return false;
    // When the plan holds no chunks, nothing is sent and the answer is true.
    for (const FirmwareChunk& chunk : PlanFirmwareChunks(send.size())) {
        const std::vector<uint8_t> transfer = BuildChunkTransfer(send.data(), chunk);
        const Cdb16 cdb =
            FirmwareChunkCdb(chunk.transferLength(), chunk.offsetUnits, chunk.shortChunk);
        if (!ScsiPassThroughOut(drive, cdb.data(), uint8_t(cdb.size()), transfer.data(),
                                uint32_t(transfer.size()), kBridgeTimeoutSeconds, kChunkTries)) {
            return false;
        }
    }
    return true;
}

}  // namespace sealcore
