// The SM2320 bridge's vendor commands on an open drive, built by the CDB
// builders of wire/bridge_cdbs.h. Every command has a 10-second time-out. The functions keep no
// state and do not log; they report failure as false and leave the reason to the caller (the
// drive's lastScsiResult() holds the last request's outcome).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bridge_blocks.h"
#include "bridge_cdbs.h"
#include "scsi_pass_through.h"

inline constexpr uint8_t kBridgeTimeoutSeconds = 10;

// --- commands on an open drive (opened read/write by the caller) ---

// Reads the 512-byte information block of a sub-code; on success copies the
// first min(wantedLength, 512) bytes to out when out is given. 1 try.
bool ReadBridgeInfo(DeviceHandle drive, uint8_t subCode, uint8_t* out, uint16_t wantedLength);
bool ReadBridgeInfo(DeviceHandle drive, uint8_t subCode, BridgeInfoBlock& out);

// Sends the handshake answer. 4 tries.
bool WriteBridgeData(DeviceHandle drive, const BridgeAuthorizeBlock& block,
                     uint8_t variant = kHandshakeLibrary);

// The handshake: read the challenge, answer it under BridgeTextKey, read back
// whether the bridge accepted. False without sending anything when the key is
// not configured or the drive is not our bridge.
bool AuthorizeBridge(DeviceHandle drive);

// One command of the encrypted channel, keyed by SecureChannelMask XOR the
// session value. Out: the payload is enciphered in place and sent (the
// caller's buffer stays enciphered). In: received, and deciphered in place
// only when the transfer worked. 1 try. False without sending when the mask
// is not configured.
bool SendSecureCommand(DeviceHandle drive, bool toDevice, uint8_t subCommand,
                       const uint8_t sessionValue[kSessionValueSize], uint8_t* payload,
                       uint16_t length);

// The outcome of the last firmware download: the first u32 of the 16-byte
// reply, 0 = success. 4 tries; false unless all 16 bytes came.
bool ReadUpdateResult(DeviceHandle drive, uint8_t out[16]);

// The handshake, then the bridge-side erase (its 512-byte reply is not examined).
bool EraseBridge(DeviceHandle drive);
