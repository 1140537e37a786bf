/*
 * Sends the bridge's vendor commands as single SCSI pass-through requests built from the CDB
 * helpers. AuthorizeBridge runs the handshake: read the firmware info block's challenge, answer it
 * under the text key, then reread the block to see whether the answer was accepted. EraseBridge
 * sends nothing unless that handshake succeeds. SendSecureCommand derives a per-session key from
 * the configured mask and wipes it after use. Information and erase replies land in local zeroed
 * buffers, so a caller receives only the bytes it asked for.
 */
#include "bridge_commands.h"

#include <algorithm>
#include <cstring>

#include "bridge_keys.h"
#include "bytes/order.h"
#include "bytes/secret.h"

namespace {

constexpr int kOneTry = 1;
constexpr int kFourTries = 4;
// The information reply is always read whole, sized by BridgeInfoBlock, whatever length the caller
// wants.
constexpr uint16_t kInfoLength = sizeof(BridgeInfoBlock);
constexpr uint16_t kEraseReplyLength = 512;

}  // namespace

bool ReadBridgeInfo(DeviceHandle drive, uint8_t subCode, uint8_t* out, uint16_t wantedLength) {
    const Cdb16 cdb = ReadBridgeInfoCdb(subCode);
    uint8_t reply[kInfoLength] = {};
    if (!ScsiPassThroughIn(drive, cdb.data(), uint8_t(cdb.size()), reply, kInfoLength,
                           kBridgeTimeoutSeconds, kOneTry)) {
        return false;
    }
    // With wantedLength 16 only the first 16 reply bytes are copied. A wantedLength larger than
    // the block is capped at the block size.
    if (out) std::memcpy(out, reply, std::min<size_t>(wantedLength, kInfoLength));
    return true;
}

bool ReadBridgeInfo(DeviceHandle drive, uint8_t subCode, BridgeInfoBlock& out) {
    return ReadBridgeInfo(drive, subCode, reinterpret_cast<uint8_t*>(&out), sizeof out);
}

bool WriteBridgeData(DeviceHandle drive, const BridgeAuthorizeBlock& block, uint8_t variant) {
    const Cdb16 cdb = WriteBridgeDataCdb(variant);
    return ScsiPassThroughOut(drive, cdb.data(), uint8_t(cdb.size()),
                              reinterpret_cast<const uint8_t*>(&block), sizeof block,
                              kBridgeTimeoutSeconds, kFourTries);
}

bool AuthorizeBridge(DeviceHandle drive) {
    const auto key = LoadBridgeTextKey();
    if (!key) return false;
    BridgeInfoBlock info{};
    if (!ReadBridgeInfo(drive, kBridgeInfoFirmware, info)) return false;
    if (!HasBridgeText(info)) return false;
    BridgeAuthorizeBlock answer;
    BuildAuthorizeBlock(info.challenge, *key, answer);
    if (!WriteBridgeData(drive, answer)) return false;
    // The write only reports that the transfer worked. Acceptance shows only in the authorization
    // state of the reread info block.
    if (!ReadBridgeInfo(drive, kBridgeInfoFirmware, info)) return false;
    return AuthorizationState(info) != 0;
}

bool SendSecureCommand(DeviceHandle drive, bool toDevice, uint8_t subCommand,
                       const uint8_t sessionValue[kSessionValueSize], uint8_t* payload,
                       uint16_t length) {
    const auto mask = LoadSecureChannelMask();
    if (!mask || !sessionValue || !payload) return false;
    bytes::TeaKey key = SecureChannelKey(*mask, sessionValue);
    const Cdb16 cdb = SecureCommandCdb(subCommand, length);
    if (toDevice) {
        bytes::teaEncrypt(payload, length, key);
        // The key is wiped on the outgoing path before sending. On the incoming path it is wiped
        // after the transfer whether or not deciphering ran.
        bytes::wipe(key.data(), key.size());
        return ScsiPassThroughOut(drive, cdb.data(), uint8_t(cdb.size()), payload, length,
                                  kBridgeTimeoutSeconds, kOneTry);
    }
    const bool read = ScsiPassThroughIn(drive, cdb.data(), uint8_t(cdb.size()), payload, length,
                                        kBridgeTimeoutSeconds, kOneTry);
    if (read) bytes::teaDecrypt(payload, length, key);
    bytes::wipe(key.data(), key.size());
    return read;
}

bool ReadUpdateResult(DeviceHandle drive, uint8_t out[16]) {
    const Cdb16 cdb = UpdateResultCdb();
    // A reply that moved fewer bytes leaves a zeroed buffer, which reads as
    // "written": only a whole verdict is one.
    return ScsiPassThroughIn(drive, cdb.data(), uint8_t(cdb.size()), out, 16, kBridgeTimeoutSeconds,
                             kFourTries) &&
           drive->lastScsiResult().transferred >= 16;
}

bool EraseBridge(DeviceHandle drive) {
    if (!AuthorizeBridge(drive)) return false;
    const Cdb16 cdb = EraseBridgeCdb();
    uint8_t reply[kEraseReplyLength] = {};
    return ScsiPassThroughIn(drive, cdb.data(), uint8_t(cdb.size()), reply, sizeof reply,
                             kBridgeTimeoutSeconds, kFourTries);
}
