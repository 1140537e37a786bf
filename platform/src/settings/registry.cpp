/*
 * Keeps registry-style values in INI files. A backslash-separated key path names one file under
 * the configuration folder's our-registry tree, and each value is a line in that file's "values"
 * section. Values are stored as "sz:" plus escaped text or "dword:" plus decimal, and store wraps
 * them in quotes so the profile reader's unquoting gives them back unchanged. Folders get mode
 * 0700 and new files 0600.
 */
#include "platform/registry.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

#include "platform/paths.h"
#include "platform/profile.h"

namespace platform::registry {
namespace {

constexpr std::string_view kSection = "values";

// Stored forms: "sz:" + escaped text, "dword:" + decimal.
std::string escape(std::string_view s) {
    std::string out;
    // Only backslash, '\n' and '\r' are escaped, so a stored value stays on one line: a newline
    // becomes a backslash followed by n.
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A backslash before any other character yields that character, and a lone backslash at the end is
// kept.
std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char n = s[++i];
        out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    }
    return out;
}

std::optional<std::string> raw(std::string_view keyPath, std::string_view name) {
    auto file = fileOf(keyPath);
    if (file.empty()) return std::nullopt;
    // The default handed to getString. Stored values begin with "sz:" or "dword:", so getting this
    // back is taken as no value.
    static const std::string kMissing("\x01");
    // Quotes would be taken off by the profile reader; keep them by wrapping.
    std::string v = profile::getString(file, kSection, name, kMissing);
    if (v == kMissing) return std::nullopt;
    return v;
}

bool ensureFolders(const std::filesystem::path& file) {
    std::error_code ec;
    auto root = configFolder() / "our-registry";
    for (auto dir = file.parent_path();; dir = dir.parent_path()) {
        // create_directories on the deepest folder makes all the missing ones. The walk upward
        // only sets 0700 on each folder, stopping at the registry root or at the filesystem root.
        std::filesystem::create_directories(dir, ec);
        ::chmod(dir.c_str(), 0700);
        if (dir == root || dir.empty() || dir == dir.parent_path()) break;
    }
    return !ec;
}

bool store(std::string_view keyPath, std::string_view name, const std::string& value) {
    auto file = fileOf(keyPath);
    // Any of these characters in a name would break the key=value line or a section header.
    if (file.empty() || name.empty() || name.find_first_of("=[]\n\r") != std::string_view::npos) {
        return false;
    }
    if (!ensureFolders(file)) return false;
    return profile::writeString(file, kSection, name, "\"" + value + "\"", 0600);
}

}  // namespace

// Each part between backslashes must be non-empty, not "." or "..", and free of '/' and NUL. For
// example, "Software\\Tool" gives .../our-registry/Software/Tool.ini. An empty path, or one with a
// doubled or trailing backslash, gives an empty path, which raw, store and deleteValue refuse.
std::filesystem::path fileOf(std::string_view keyPath) {
    std::filesystem::path path = configFolder() / "our-registry";
    size_t start = 0;
    int parts = 0;
    while (start <= keyPath.size()) {
        size_t end = keyPath.find('\\', start);
        if (end == std::string_view::npos) end = keyPath.size();
        std::string_view part = keyPath.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." ||
            part.find('/') != std::string_view::npos || part.find('\0') != std::string_view::npos) {
            return {};
        }
        path /= std::string(part);
        ++parts;
        start = end + 1;
    }
    if (parts == 0) return {};
    path += ".ini";
    return path;
}

std::optional<std::string> readString(std::string_view keyPath, std::string_view name) {
    auto v = raw(keyPath, name);
    if (!v || v->rfind("sz:", 0) != 0) return std::nullopt;
    return unescape(std::string_view(*v).substr(3));
}

std::optional<uint32_t> readDword(std::string_view keyPath, std::string_view name) {
    auto v = raw(keyPath, name);
    // A bare "dword:" or anything but digits after it, a sign included, is no DWORD. The value
    // strtoull returns on overflow also fails the UINT32_MAX check.
    if (!v || v->rfind("dword:", 0) != 0 || v->size() == 6) return std::nullopt;
    const std::string digits = v->substr(6);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    unsigned long long n = std::strtoull(digits.c_str(), nullptr, 10);
    if (n > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(n);
}

bool writeString(std::string_view keyPath, std::string_view name, std::string_view value) {
    return store(keyPath, name, "sz:" + escape(value));
}

bool writeDword(std::string_view keyPath, std::string_view name, uint32_t value) {
    return store(keyPath, name, "dword:" + std::to_string(value));
}

bool deleteValue(std::string_view keyPath, std::string_view name) {
    auto file = fileOf(keyPath);
    if (file.empty()) return false;
    return profile::erase(file, kSection, name);
}

}  // namespace platform::registry
