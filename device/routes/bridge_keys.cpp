/*
 * Loads the two bridge secrets from the platform key store and combines the mask with a session
 * value. Each loader yields nothing unless its value has the exact 16-byte shape, so callers test
 * only the optional.
 */
#include "bridge_keys.h"

#include <cstring>

#include "platform/keys.h"

std::optional<bytes::TeaKey> LoadBridgeTextKey() {
    auto text = platform::keys::text(platform::keys::kBridgeTextKey);
    if (!text || text->size() != 16) return std::nullopt;
    bytes::TeaKey key;
    for (size_t i = 0; i < 16; ++i) {
        const auto c = static_cast<unsigned char>((*text)[i]);
        // Every one of the 16 characters must be printable ASCII, 0x20 to 0x7E. Any other byte
        // rejects the whole key.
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
        // When both are absent, the two names are joined by ", ". Empty text means both loaded.
        if (!missing.empty()) missing += ", ";
        missing += std::string(platform::keys::kSecureChannelMask);
    }
    return missing;
}

bytes::TeaKey SecureChannelKey(const bytes::TeaKey& mask, const uint8_t sessionValue[16]) {
    bytes::TeaKey key;
    for (size_t i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(mask[i] ^ sessionValue[i]);
    return key;
}
