#include "platform/keys.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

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
// with (kBridgeTextKey, kSecureChannelMask), and the update server's name
// and signing secret, deliberately have no default.
constexpr Default kDefaults[] = {
    {kPackageKey, "d41e9c07f3a85b2d"},
    {kUtilityAesKey, "5e2f71c0a94d8b36e7c1f0a2d5b94e83"},
    // The update server's.
    {kUpdateServerPort, "443"},
    {kUpdateAppId, "q7mw2p9x4c8v1nz"},
    {kUpdateBrandPrefix, "tamrin"},
    {kUpdateProductId, "DESKTOP(A.01)"},
};

// As ssh treats a private key: a keys file that group or others may read or
// write is ignored, as if it were absent, with one warning per file naming
// its mode (never a value).
bool privateEnough(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    if ((st.st_mode & 077) == 0) return true;
    static std::mutex mutex;
    static std::set<std::string> warned;
    std::lock_guard<std::mutex> lock(mutex);
    if (warned.insert(path.string()).second) {
        std::fprintf(stderr,
                     "WARNING: the keys file %s has mode %04o: group or others may use it. "
                     "It is ignored; run chmod 600 on it.\n",
                     path.c_str(), static_cast<unsigned>(st.st_mode & 07777));
    }
    return false;
}

}  // namespace

std::filesystem::path file() {
    if (const char* env = std::getenv("OUR_KEYS_FILE"); env && *env) return env;
    return programFolder() / "Config" / "keys.ini";
}

std::optional<std::string> textIn(const std::filesystem::path& path, std::string_view name) {
    // A sentinel default tells "missing" apart from "empty".
    static const std::string kMissing("\x01missing\x01");
    if (!privateEnough(path)) return std::nullopt;
    std::string value = profile::getString(path, kSection, name, kMissing);
    if (value == kMissing || value.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> text(std::string_view name) {
    if (auto value = textIn(file(), name)) return value;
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
    const std::filesystem::path path = file();
    if (!privateEnough(path)) return false;  // a secret is not added to an open file
    std::filesystem::create_directories(path.parent_path(), ec);
    return profile::writeString(path, kSection, name, value, 0600);
}

}  // namespace platform::keys
