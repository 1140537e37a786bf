/*
 * Reads the properties udev stored for a block device and derives its file system type and label
 * from them; fsIdentity builds on properties and decode.
 */
#include "udev_db.h"

#include <sstream>

#include "platform/atomic_file.h"

namespace platform::udev_db {
namespace {
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::map<std::string, std::string> properties(const linux_env::LinuxEnv& env, unsigned major,
                                              unsigned minor) {
    std::map<std::string, std::string> out;
    auto text =
        readFile(env.udevData / ("b" + std::to_string(major) + ":" + std::to_string(minor)));
    // When the record can't be read the map stays empty.
    if (!text) return out;
    std::istringstream in(text.value);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("E:", 0) != 0) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Only E: lines hold properties. The key ends at the first '=', so a value may itself
        // contain '=', and a repeated key keeps its last value.
        out[line.substr(2, eq - 2)] = line.substr(eq + 1);
    }
    return out;
}

std::string decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape needs both hex digits: \x41 becomes A, while a cut-off or malformed \x is
        // copied unchanged.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex(s[i + 2]) >= 0 &&
            hex(s[i + 3]) >= 0) {
            out.push_back(char(hex(s[i + 2]) * 16 + hex(s[i + 3])));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

FsIdentity fsIdentity(const linux_env::LinuxEnv& env, unsigned major, unsigned minor) {
    auto p = properties(env, major, minor);
    FsIdentity id;
    id.type = p["ID_FS_TYPE"];
    if (auto it = p.find("ID_FS_LABEL_ENC"); it != p.end()) {
        id.label = decode(it->second);
    } else {
        // Missing keys read as empty strings, so an unknown device gets an empty type and label.
        id.label = p["ID_FS_LABEL"];
    }
    return id;
}

}  // namespace platform::udev_db
