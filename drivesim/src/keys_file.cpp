// The simulated bridge's proof constants from the suite's keys file, read by
// the platform's keys reader (the host libraries' own): a device, a FIFO, an
// oversized file or one that others may read is refused, never waited on.
#include "bytes/hex.h"
#include "drivesim/keys.h"
#include "platform/keys.h"

namespace drivesim {

std::filesystem::path defaultKeysFile() {
    return platform::keys::file();
}

BridgeKeys readKeysFile(const std::filesystem::path& file) {
    namespace keys = platform::keys;
    BridgeKeys out;
    if (auto v = keys::textIn(file, keys::kBridgeTextKey); v && v->size() == 16) {
        TeaKey k;
        for (size_t i = 0; i < 16; ++i) k[i] = static_cast<uint8_t>((*v)[i]);
        out.bridgeTextKey = k;
    }
    if (auto v = keys::textIn(file, keys::kSecureChannelMask)) {
        TeaKey k;
        if (bytes::bytesFromHex(*v, k.data(), k.size())) out.secureChannelMask = k;
    }
    return out;
}

std::optional<std::string> readKeyText(const std::filesystem::path& file, std::string_view name) {
    auto v = platform::keys::textIn(file, name);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

KeyTextProvider keyTextFromFile() {
    return [](std::string_view name) { return readKeyText(defaultKeysFile(), name); };
}

KeysProvider keysFromFile() {
    return [] { return readKeysFile(defaultKeysFile()); };
}

}  // namespace drivesim
