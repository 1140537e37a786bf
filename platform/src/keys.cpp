#include "platform/keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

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

struct Notices {
    std::mutex mutex;
    std::set<std::string> said;  // file and reason
    std::vector<std::string> lines;
    NoticeSink sink = nullptr;
};

Notices& notices() {
    static Notices n;
    return n;
}

// Says why a keys file is ignored, once per file and kind of reason (what
// tells them apart); never a value.
void sayIgnored(const std::filesystem::path& path, const char* kind, const std::string& reason) {
    const std::string line =
        "WARNING: the keys file " + path.string() + " " + reason + "; it is ignored.";
    NoticeSink sink = nullptr;
    {
        Notices& n = notices();
        std::lock_guard<std::mutex> lock(n.mutex);
        if (!n.said.insert(path.string() + '\0' + kind).second) return;
        n.lines.push_back(line);
        sink = n.sink;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    if (sink) sink(line);
}

std::string errorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Whether the keys file at path may be used: true when there is none (the
// defaults apply) or it is a private regular file of sane size that can be
// read. Looked at without reading: a FIFO or device is never opened.
bool usable(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return true;
        sayIgnored(path, "stat", "cannot be looked at (" + errorText(errno) + ")");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        sayIgnored(path, "kind", std::string("is ") + kindOf(st.st_mode) + ", not a regular file");
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > profile::kMaxFileBytes) {
        sayIgnored(path, "size",
                   "has " + std::to_string(st.st_size) +
                       " bytes, more than the 1 MiB a keys file may have");
        return false;
    }
    // As ssh treats a private key.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        sayIgnored(
            path, "mode",
            std::string("has mode ") + mode + ": group or others may use it (run chmod 600 on it)");
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        sayIgnored(path, "read", "cannot be read (" + errorText(errno) + ")");
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace

std::filesystem::path file() {
    if (const char* env = std::getenv("OUR_KEYS_FILE"); env && *env) return env;
    return programFolder() / "Config" / "keys.ini";
}

std::optional<std::string> textIn(const std::filesystem::path& path, std::string_view name) {
    // A sentinel default tells "missing" apart from "empty".
    static const std::string kMissing("\x01missing\x01");
    if (!usable(path)) return std::nullopt;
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
    if (!usable(path)) return false;  // a secret is not added to an open file
    std::filesystem::create_directories(path.parent_path(), ec);
    return profile::writeString(path, kSection, name, value, 0600);
}

void setNoticeSink(NoticeSink sink) {
    std::vector<std::string> said;
    {
        Notices& n = notices();
        std::lock_guard<std::mutex> lock(n.mutex);
        n.sink = sink;
        if (sink) said = n.lines;
    }
    for (const std::string& line : said) sink(line);
}

}  // namespace platform::keys
