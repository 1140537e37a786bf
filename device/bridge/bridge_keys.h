// The bridge firmware's two proof constants, read from the keys settings file
// at each use (nothing built in, nothing cached, nothing logged), and the key
// of the secure channel formed from them.
#pragma once

#include <optional>
#include <string>

#include "bytes/tea.h"

namespace sealcore {

// "BridgeTextKey": 16 ASCII characters, the TEA key of the handshake answer
// and of enciphered firmware payloads. nullopt when missing or malformed.
std::optional<bytes::TeaKey> LoadBridgeTextKey();
// "SecureChannelMask": 16 bytes (32 hex digits). nullopt when missing or malformed.
std::optional<bytes::TeaKey> LoadSecureChannelMask();

// Names of the entries that are missing or malformed, separated by ", ";
// empty when both can be used. For traces: names only, never values.
std::string MissingBridgeKeys();

// Says, once for each reason, why a drive of the product cannot be spoken to
// (the keys file is missing, empty, has no [keys] section, lacks an entry or
// has one malformed), on the standard error stream and in the log; names
// only, never values. Nothing while both entries can be used.
void SayWhyNoDriveIsRecognised();

// The secure channel's key: mask XOR the drive's 16-byte session value.
bytes::TeaKey SecureChannelKey(const bytes::TeaKey& mask, const uint8_t sessionValue[16]);

}  // namespace sealcore
