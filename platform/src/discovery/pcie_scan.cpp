// The PCIe link of a disk: the sysfs device tree walked up from the disk.
#include "linux_scan.h"
#include "sysfs_block.h"

namespace fs = std::filesystem;

namespace platform::linux_scan {
namespace {

// "4" (or "x4" as some kernels wrote it); 0 for anything else.
uint8_t widthOf(const std::string& text) {
    std::string digits = !text.empty() && text[0] == 'x' ? text.substr(1) : text;
    if (digits.empty() || digits.size() > 2) return 0;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return static_cast<uint8_t>(n);
}

bool inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

std::string text(const fs::path& file) {
    return sysfs::attr(file).value_or(std::string());
}

}  // namespace

uint8_t pcieGeneration(const std::string& speed) {
    static const struct {
        const char* prefix;
        uint8_t generation;
    } kSpeeds[] = {{"2.5 GT/s", 1}, {"5.0 GT/s", 2},  {"5 GT/s", 2},  {"8.0 GT/s", 3},
                   {"8 GT/s", 3},   {"16.0 GT/s", 4}, {"16 GT/s", 4}, {"32.0 GT/s", 5},
                   {"32 GT/s", 5},  {"64.0 GT/s", 6}, {"64 GT/s", 6}};
    for (const auto& s : kSpeeds) {
        if (speed.rfind(s.prefix, 0) == 0) return s.generation;
    }
    return 0;
}

PcieLink pcieLink(const linux_env::LinuxEnv& env, const std::string& sysName) {
    PcieLink link;
    // The name must stay one entry of the block class, never a path of its own.
    if (sysName.empty() || sysName.find('/') != std::string::npos || sysName == "." ||
        sysName == "..") {
        return link;
    }
    std::error_code ec;
    const fs::path devices = fs::weakly_canonical(env.sysRoot / "devices", ec);
    if (ec) return link;
    fs::path node = fs::canonical(env.sysRoot / "class" / "block" / sysName, ec);
    if (ec || !inside(node, devices)) return link;
    // The nearest device above the disk with a link is the controller's endpoint.
    for (; inside(node, devices) && node != devices; node = node.parent_path()) {
        if (!fs::exists(node / "current_link_speed", ec)) continue;
        link.maxSpeed = pcieGeneration(text(node / "max_link_speed"));
        link.maxWidth = widthOf(text(node / "max_link_width"));
        link.currentSpeed = pcieGeneration(text(node / "current_link_speed"));
        link.currentWidth = widthOf(text(node / "current_link_width"));
        break;
    }
    return link;
}

}  // namespace platform::linux_scan
