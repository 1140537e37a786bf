// The SM2320 bridge's vendor commands on an open drive, built by the CDB
// builders of wire/bridge_cdbs.h. Every command has a 10-second time-out. The functions keep no
// state and do not log; a failure says why (the sense or errno of the command that failed, a key
// that is not configured, a bridge that is not ours or refused) and the caller logs it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "device/transport/scsi_pass_through.h"
#include "device/wire/bridge_blocks.h"
#include "device/wire/bridge_cdbs.h"

namespace sealcore {

inline constexpr uint8_t kBridgeTimeoutSeconds = 10;

// --- commands on an open drive (opened read/write by the caller) ---

// Reads the 512-byte information block of a sub-code; on success copies the
// first min(wantedLength, 512) bytes to out when out is given. 1 try.
platform::Status ReadBridgeInfo(DeviceHandle drive, uint8_t subCode, uint8_t* out,
                                uint16_t wantedLength);
platform::Status ReadBridgeInfo(DeviceHandle drive, uint8_t subCode, BridgeInfoBlock& out);

// Sends the handshake answer. 4 tries.
platform::Status WriteBridgeData(DeviceHandle drive, const BridgeAuthorizeBlock& block,
                                 uint8_t variant = kHandshakeLibrary);

// The handshake: read the challenge, answer it under BridgeTextKey, read back
// whether the bridge accepted. Fails without sending anything when the key is
// not configured (ENOKEY), and without answering when the drive is not our
// bridge (ENODEV); a refused answer is EACCES.
platform::Status AuthorizeBridge(DeviceHandle drive);
// Why a handshake did not happen: the drive is not our bridge (ENODEV), or it
// did not accept the answer (EACCES). The password tool's form says the same.
platform::Status NotOurBridge();
platform::Status HandshakeRefused();

// One command of the encrypted channel, keyed by SecureChannelMask XOR the
// session value. Out: the payload is enciphered in place and sent (the
// caller's buffer stays enciphered). In: received, and deciphered in place
// only when the transfer worked. 1 try. Fails without sending when the mask
// is not configured (ENOKEY).
platform::Status SendSecureCommand(DeviceHandle drive, bool toDevice, uint8_t subCommand,
                                   const uint8_t sessionValue[kSessionValueSize], uint8_t* payload,
                                   uint16_t length);

// The outcome of the last firmware download: the first u32 of the 16-byte
// reply, 0 = success. 4 tries; a failure unless all 16 bytes came.
platform::Status ReadUpdateResult(DeviceHandle drive, uint8_t out[16]);

// The handshake, then the bridge-side erase (its 512-byte reply is not examined).
platform::Status EraseBridge(DeviceHandle drive);

}  // namespace sealcore
