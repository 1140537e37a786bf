#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "drivesim/keys.h"

namespace drivesim {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

// Value of key in section [keys], first occurrence, as the profile reader does.
std::optional<std::string> lookup(const std::string& text, std::string_view key) {
    std::istringstream in(text);
    std::string line;
    bool inKeys = false;
    while (std::getline(in, line)) {
        std::string_view t = trim(line);
        if (t.empty() || t.front() == ';' || t.front() == '#') continue;
        if (t.front() == '[') {
            size_t close = t.find(']');
            inKeys =
                close != std::string_view::npos && sameName(trim(t.substr(1, close - 1)), "keys");
            continue;
        }
        if (!inKeys) continue;
        size_t eq = t.find('=');
        if (eq == std::string_view::npos) continue;
        if (sameName(trim(t.substr(0, eq)), key))
            return std::string(unquote(trim(t.substr(eq + 1))));
    }
    return std::nullopt;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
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
    if (auto v = lookup(text, "SecureChannelMask"); v && v->size() == 32) {
        TeaKey k;
        bool ok = true;
        for (size_t i = 0; i < 16 && ok; ++i) {
            int hi = hexValue((*v)[2 * i]), lo = hexValue((*v)[2 * i + 1]);
            ok = hi >= 0 && lo >= 0;
            if (ok) k[i] = static_cast<uint8_t>(hi << 4 | lo);
        }
        if (ok) keys.secureChannelMask = k;
    }
    return keys;
}

KeysProvider keysFromFile() {
    return [] { return readKeysFile(defaultKeysFile()); };
}

}  // namespace drivesim
