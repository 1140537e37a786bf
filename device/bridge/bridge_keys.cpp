/*
 * Reads the bridge's two constants from the platform keys store on every call and checks their
 * form. It reports which of them cannot be used, and SecureChannelKey combines the mask with a
 * drive's session value.
 */
#include "bridge_keys.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/keys.h"

namespace sealcore {

std::optional<bytes::TeaKey> LoadBridgeTextKey() {
    auto text = platform::keys::text(platform::keys::kBridgeTextKey);
    // The entry must be exactly 16 characters; a longer or shorter one counts as malformed and is
    // neither cut nor padded.
    if (!text || text->size() != 16) return std::nullopt;
    bytes::TeaKey key;
    for (size_t i = 0; i < 16; ++i) {
        const auto c = static_cast<unsigned char>((*text)[i]);
        // One character outside printable ASCII (0x20 to 0x7E), such as a tab or a byte above
        // 0x7E, rejects the whole key.
        if (c < 0x20 || c > 0x7E) return std::nullopt;
        key[i] = c;
    }
    return key;
}

std::optional<bytes::TeaKey> LoadSecureChannelMask() {
    auto bytes = platform::keys::bytes(platform::keys::kSecureChannelMask, 16);
    if (!bytes) return std::nullopt;
    bytes::TeaKey key;
    std::memcpy(key.data(), bytes->data(), 16);
    return key;
}

std::string MissingBridgeKeys() {
    std::string missing;
    if (!LoadBridgeTextKey()) missing = std::string(platform::keys::kBridgeTextKey);
    if (!LoadSecureChannelMask()) {
        if (!missing.empty()) missing += ", ";
        missing += std::string(platform::keys::kSecureChannelMask);
    }
    return missing;
}

void SayWhyNoDriveIsRecognised() {
    namespace keys = platform::keys;
    std::vector<std::string> reasons;
    const auto add = [&reasons](const std::string& reason) {
        // Both entries can fail for the same file-level reason, such as a missing keys file, and
        // that reason is then said only once.
        if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) {
            reasons.push_back(reason);
        }
    };
    if (!LoadBridgeTextKey()) {
        // whyNoValue gives no reason when the entry is present but malformed; the fallback text
        // then names the form the entry lacks.
        add(keys::whyNoValue(keys::kBridgeTextKey)
                .value_or("has a BridgeTextKey that is not 16 printable ASCII characters"));
    }
    if (!LoadSecureChannelMask()) {
        add(keys::whyNoValue(keys::kSecureChannelMask)
                .value_or("has a SecureChannelMask that is not 32 hex digits"));
    }
    if (reasons.empty()) return;
    std::string line = "WARNING: no drive is recognised: the keys file " + keys::file().string();
    // The first reason follows the file name after a space, and each later one follows ", and ".
    for (size_t i = 0; i < reasons.size(); ++i) line += (i ? ", and " : " ") + reasons[i];
    keys::sayOnce(line + "; the drive's bridge needs " + MissingBridgeKeys() + " there.");
}

bytes::TeaKey SecureChannelKey(const bytes::TeaKey& mask, const uint8_t sessionValue[16]) {
    bytes::TeaKey key;
    // Each byte is the mask byte XOR the session byte; for example, 0x0F ^ 0xF0 gives 0xFF.
    for (size_t i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(mask[i] ^ sessionValue[i]);
    return key;
}

}  // namespace sealcore
