/*
 * Runs the bridge's vendor commands as SCSI pass-through transfers on a drive handle, each built
 * from its CDB builder and returning a Status. AuthorizeBridge is the handshake: it reads the
 * firmware information block, answers its challenge and reads the block again to check acceptance,
 * and EraseBridge runs it first. SendSecureCommand enciphers or deciphers the payload in place
 * under a key derived from the configured mask and a session value, and wipes that key on both
 * paths. Nothing is kept between calls.
 */
#include "bridge_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bridge_keys.h"
#include "bytes/order.h"
#include "bytes/secret.h"
#include "device/transport/command_status.h"

namespace sealcore {

namespace {

constexpr int kOneTry = 1;
constexpr int kFourTries = 4;
// The whole information block is always transferred, whatever length a caller wants.
constexpr uint16_t kInfoLength = sizeof(BridgeInfoBlock);
constexpr uint16_t kEraseReplyLength = 512;

}  // namespace

platform::Status NotOurBridge() {
    return platform::Status::failure(ENODEV, "the drive's information names no SM2320 bridge");
}

platform::Status HandshakeRefused() {
    return platform::Status::failure(EACCES, "the bridge refused the handshake");
}

platform::Status ReadBridgeInfo(DeviceHandle drive, uint8_t subCode, uint8_t* out,
                                uint16_t wantedLength) {
    const Cdb16 cdb = ReadBridgeInfoCdb(subCode);
    // Reading into a local buffer means a null out or a short wantedLength still gets a full-size
    // transfer, and out is written only on success.
    uint8_t reply[kInfoLength] = {};
    if (platform::Status s = ScsiPassThroughIn(drive, cdb.data(), uint8_t(cdb.size()), reply,
                                               kInfoLength, kBridgeTimeoutSeconds, kOneTry);
        !s) {
        return s;
    }
    if (out) std::memcpy(out, reply, std::min<size_t>(wantedLength, kInfoLength));
    return platform::Status::success();
}

platform::Status ReadBridgeInfo(DeviceHandle drive, uint8_t subCode, BridgeInfoBlock& out) {
    return ReadBridgeInfo(drive, subCode, reinterpret_cast<uint8_t*>(&out), sizeof out);
}

platform::Status WriteBridgeData(DeviceHandle drive, const BridgeAuthorizeBlock& block,
                                 uint8_t variant) {
    const Cdb16 cdb = WriteBridgeDataCdb(variant);
    return ScsiPassThroughOut(drive, cdb.data(), uint8_t(cdb.size()),
                              reinterpret_cast<const uint8_t*>(&block), sizeof block,
                              kBridgeTimeoutSeconds, kFourTries);
}

platform::Status AuthorizeBridge(DeviceHandle drive) {
    const auto key = LoadBridgeTextKey();
    // The key is checked first, so a missing key sends no command at all.
    if (!key) return platform::Status::failure(ENOKEY, "no usable BridgeTextKey in the keys file");
    BridgeInfoBlock info{};
    if (platform::Status s = ReadBridgeInfo(drive, kBridgeInfoFirmware, info); !s) return s;
    if (!HasBridgeText(info)) return NotOurBridge();
    BridgeAuthorizeBlock answer;
    BuildAuthorizeBlock(info.challenge, *key, answer);
    if (platform::Status s = WriteBridgeData(drive, answer); !s) return s;
    // Reading the same block again after the answer yields the authorization state; info is
    // overwritten with the new reply.
    if (platform::Status s = ReadBridgeInfo(drive, kBridgeInfoFirmware, info); !s) return s;
    if (AuthorizationState(info) == 0) return HandshakeRefused();
    return platform::Status::success();
}

platform::Status SendSecureCommand(DeviceHandle drive, bool toDevice, uint8_t subCommand,
                                   const uint8_t sessionValue[kSessionValueSize], uint8_t* payload,
                                   uint16_t length) {
    const auto mask = LoadSecureChannelMask();
    if (!mask) {
        return platform::Status::failure(ENOKEY, "no usable SecureChannelMask in the keys file");
    }
    // These checks come after the mask check, so a missing mask is reported as ENOKEY even when
    // these arguments are null as well.
    if (!sessionValue) return NotSent("no session value");
    if (!payload) return NotSent("no payload");
    bytes::TeaKey key = SecureChannelKey(*mask, sessionValue);
    const Cdb16 cdb = SecureCommandCdb(subCommand, length);
    if (toDevice) {
        bytes::teaEncrypt(payload, length, key);
        // The payload is already enciphered, so the key is wiped before the transfer rather than
        // after it.
        bytes::wipe(key.data(), key.size());
        return ScsiPassThroughOut(drive, cdb.data(), uint8_t(cdb.size()), payload, length,
                                  kBridgeTimeoutSeconds, kOneTry);
    }
    platform::Status read = ScsiPassThroughIn(drive, cdb.data(), uint8_t(cdb.size()), payload,
                                              length, kBridgeTimeoutSeconds, kOneTry);
    // A failed read leaves whatever bytes arrived still enciphered.
    if (read) bytes::teaDecrypt(payload, length, key);
    bytes::wipe(key.data(), key.size());
    return read;
}

platform::Status ReadUpdateResult(DeviceHandle drive, uint8_t out[16]) {
    const Cdb16 cdb = UpdateResultCdb();
    if (platform::Status s = ScsiPassThroughIn(drive, cdb.data(), uint8_t(cdb.size()), out, 16,
                                               kBridgeTimeoutSeconds, kFourTries);
        !s) {
        return s;
    }
    // A reply that moved fewer bytes leaves a zeroed buffer, which reads as
    // "written": only a whole verdict is one.
    const size_t moved = drive->lastScsiResult().transferred;
    if (moved < 16) {
        return platform::Status::failure(
            EIO, "the update result came short: " + std::to_string(moved) + " of 16 bytes");
    }
    return platform::Status::success();
}

platform::Status EraseBridge(DeviceHandle drive) {
    // The erase is sent only after a successful handshake; a handshake failure is returned
    // unchanged.
    if (platform::Status s = AuthorizeBridge(drive); !s) return s;
    const Cdb16 cdb = EraseBridgeCdb();
    uint8_t reply[kEraseReplyLength] = {};
    // The reply is read into a local buffer and dropped; only the transfer's status is returned.
    return ScsiPassThroughIn(drive, cdb.data(), uint8_t(cdb.size()), reply, sizeof reply,
                             kBridgeTimeoutSeconds, kFourTries);
}

}  // namespace sealcore
