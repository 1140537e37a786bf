#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "bytes/hex.h"
#include "bytes/ini_text.h"
#include "drivesim/keys.h"

namespace drivesim {
namespace {

namespace ini = bytes::ini;

// Value of key in section [keys], first occurrence, as the profile reader does.
std::optional<std::string> lookup(const std::string& text, std::string_view key) {
    std::istringstream in(text);
    std::string line;
    bool inKeys = false;
    while (std::getline(in, line)) {
        if (auto section = ini::sectionOf(line)) {
            inKeys = ini::sameName(*section, "keys");
            continue;
        }
        if (!inKeys) continue;
        auto kv = ini::keyLineOf(line);
        if (kv && ini::sameName(kv->key, key)) return std::string(ini::unquote(kv->value));
    }
    return std::nullopt;
}

std::filesystem::path programFolder() {
    if (const char* env = std::getenv("OUR_PROGRAM_DIR"); env && *env) return env;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path(ec) : exe.parent_path();
}

}  // namespace

std::filesystem::path defaultKeysFile() {
    if (const char* env = std::getenv("OUR_KEYS_FILE"); env && *env) return env;
    return programFolder() / "Config" / "keys.ini";
}

BridgeKeys readKeysFile(const std::filesystem::path& file) {
    BridgeKeys keys;
    std::ifstream in(file, std::ios::binary);
    if (!in) return keys;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    if (auto v = lookup(text, "BridgeTextKey"); v && v->size() == 16) {
        TeaKey k;
        for (size_t i = 0; i < 16; ++i) k[i] = static_cast<uint8_t>((*v)[i]);
        keys.bridgeTextKey = k;
    }
    if (auto v = lookup(text, "SecureChannelMask")) {
        TeaKey k;
        if (bytes::bytesFromHex(*v, k.data(), k.size())) keys.secureChannelMask = k;
    }
    return keys;
}

std::optional<std::string> readKeyText(const std::filesystem::path& file, std::string_view name) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto v = lookup(text, name);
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
