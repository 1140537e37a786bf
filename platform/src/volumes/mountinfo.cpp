/*
 * Turns the kernel's mount table text into Mount records and the swap list into names, skipping
 * lines it cannot parse. It then answers two questions about the records: which mount holds a
 * path, and what flags and data would mount an entry again. parse and parseSwaps share the line
 * splitter, the whitespace field splitter and the octal unescaper, while read and readSwaps turn
 * an unreadable file into an empty list.
 */
#include "mountinfo.h"

#include <sys/mount.h>

#include <cstdlib>
#include <sstream>

#include "platform/atomic_file.h"

namespace platform::mountinfo {
namespace {

// The kernel escapes space, tab, newline and backslash as \ooo.
std::string unescape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Only a backslash followed by three octal digits is decoded, and the first digit must be
        // at most 3 so the value fits a byte: \040 gives 4*8 = 32. Anything else, including a
        // backslash too near the end, is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(char((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string f;
    while (in >> f) out.push_back(f);
    return out;
}

bool parseInt(const std::string& s, int& v) {
    char* end = nullptr;
    long n = std::strtol(s.c_str(), &end, 10);
    // The whole string must be digits, so an empty string or one with trailing characters fails.
    if (s.empty() || *end) return false;
    v = static_cast<int>(n);
    return true;
}

bool parseDev(const std::string& s, unsigned& major, unsigned& minor) {
    auto colon = s.find(':');
    if (colon == std::string::npos) return false;
    char* end = nullptr;
    major = static_cast<unsigned>(std::strtoul(s.c_str(), &end, 10));
    if (end != s.c_str() + colon) return false;
    minor = static_cast<unsigned>(std::strtoul(s.c_str() + colon + 1, &end, 10));
    // Both numbers must be decimal and end exactly at the colon and at the string's end: 8:1 gives
    // 8 and 1, while 8: and 8x:1 fail.
    return *end == '\0' && colon + 1 < s.size();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // A CRLF line loses its carriage return so its last field compares cleanly.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

}  // namespace

std::vector<Mount> parse(const std::string& text) {
    std::vector<Mount> out;
    for (const auto& line : lines(text)) {
        auto f = fields(line);
        // id parent dev root point options [optional...] - fstype source superoptions
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        // The optional fields run from index 6 up to the lone dash. A line needs the dash plus the
        // fstype and source after it, or it is skipped.
        if (f.size() < 9 || dash + 2 >= f.size()) continue;
        Mount m;
        if (!parseInt(f[0], m.id) || !parseInt(f[1], m.parentId)) continue;
        if (!parseDev(f[2], m.major, m.minor)) continue;
        m.root = unescape(f[3]);
        m.mountPoint = unescape(f[4]);
        m.options = f[5];
        m.fsType = unescape(f[dash + 1]);
        m.source = unescape(f[dash + 2]);
        // The super options may be missing, in which case the field stays empty.
        if (dash + 3 < f.size()) m.superOptions = f[dash + 3];
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<Mount> read(const std::filesystem::path& file) {
    auto text = readFile(file);
    return text ? parse(text.value) : std::vector<Mount>{};
}

std::vector<std::string> parseSwaps(const std::string& text) {
    std::vector<std::string> out;
    auto all = lines(text);
    for (size_t i = 1; i < all.size(); ++i) {  // the first line is the header
        auto f = fields(all[i]);
        if (!f.empty()) out.push_back(unescape(f[0]));
    }
    return out;
}

std::vector<std::string> readSwaps(const std::filesystem::path& file) {
    auto text = readFile(file);
    return text ? parseSwaps(text.value) : std::vector<std::string>{};
}

std::string normalPoint(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::optional<Mount> mountHolding(const std::vector<Mount>& mounts, const std::string& path) {
    const std::string target = normalPoint(path);
    std::optional<Mount> best;
    // The longest holding point wins, and because of the <= an equal point later in the list
    // replaces an earlier one.
    for (const auto& m : mounts) {
        const std::string point = normalPoint(m.mountPoint);
        // A point holds the path itself and everything below it, and root holds any absolute path.
        // Checking for '/' after the prefix keeps /mnt from holding /mntx.
        bool inside = target == point || (point == "/" && !target.empty() && target[0] == '/') ||
                      (target.size() > point.size() &&
                       target.compare(0, point.size(), point) == 0 && target[point.size()] == '/');
        // Later entries sit on top of earlier ones at the same point.
        if (inside && (!best || normalPoint(best->mountPoint).size() <= point.size())) best = m;
    }
    return best;
}

MountArgs mountArgsOf(const Mount& m) {
    struct Flag {
        const char* name;
        unsigned long bit;
    };
    static const Flag kFlags[] = {
        {"ro", MS_RDONLY},         {"nosuid", MS_NOSUID},
        {"nodev", MS_NODEV},       {"noexec", MS_NOEXEC},
        {"sync", MS_SYNCHRONOUS},  {"dirsync", MS_DIRSYNC},
        {"noatime", MS_NOATIME},   {"nodiratime", MS_NODIRATIME},
        {"relatime", MS_RELATIME}, {"strictatime", MS_STRICTATIME},
        {"lazytime", MS_LAZYTIME},
    };
    MountArgs args;
    std::istringstream opts(m.options);
    std::string o;
    while (std::getline(opts, o, ',')) {
        for (const auto& f : kFlags) {
            // Options outside the table, such as rw, add no flag.
            if (o == f.name) args.flags |= f.bit;
        }
    }
    // The super options repeat ro/rw, which mount(2) takes as a flag only.
    std::istringstream sup(m.superOptions);
    while (std::getline(sup, o, ',')) {
        if (o == "rw" || o == "ro" || o.empty()) continue;
        if (!args.data.empty()) args.data += ',';
        args.data += o;
    }
    return args;
}

}  // namespace platform::mountinfo
