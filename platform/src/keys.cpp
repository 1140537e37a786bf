#include "platform/keys.h"

#include <cstdlib>

#include "bytes/hex.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace platform::keys {
namespace {

constexpr std::string_view kSection = "keys";

struct Default {
    std::string_view name;
    std::string_view value;
};

// Values the suite once built in. Entries the bridge firmware must agree
// with (kBridgeTextKey, kSecureChannelMask) deliberately have no default.
constexpr Default kDefaults[] = {
    {kPackageKey, "d41e9c07f3a85b2d"},
    {kUtilityAesKey, "5e2f71c0a94d8b36e7c1f0a2d5b94e83"},
};

}  // namespace

std::filesystem::path file() {
    if (const char* env = std::getenv("OUR_KEYS_FILE"); env && *env) return env;
    return programFolder() / "Config" / "keys.ini";
}

std::optional<std::string> text(std::string_view name) {
    // A sentinel default tells "missing" apart from "empty".
    static const std::string kMissing("\x01missing\x01");
    std::string value = profile::getString(file(), kSection, name, kMissing);
    if (value != kMissing && !value.empty()) return value;
    for (const auto& d : kDefaults) {
        if (d.name == name) return std::string(d.value);
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> bytes(std::string_view name, size_t expectedSize) {
    auto hex = text(name);
    if (!hex || hex->size() != expectedSize * 2) return std::nullopt;
    std::vector<uint8_t> out(expectedSize);
    if (!bytes::bytesFromHex(*hex, out.data(), out.size())) return std::nullopt;
    return out;
}

bool set(std::string_view name, std::string_view value) {
    std::error_code ec;
    std::filesystem::create_directories(file().parent_path(), ec);
    return profile::writeString(file(), kSection, name, value, 0600);
}

}  // namespace platform::keys
