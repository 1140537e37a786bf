#include "health/pcie_link.h"

#include <fstream>
#include <iterator>

#include "device_utils.h"

namespace glimora {

namespace fs = std::filesystem;

namespace {

std::string readAttribute(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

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

}  // namespace

uint8_t PcieSpeedOf(const std::string& sysfsSpeed) {
    static const struct {
        const char* prefix;
        uint8_t generation;
    } kSpeeds[] = {{"2.5 GT/s", 1}, {"5.0 GT/s", 2},  {"5 GT/s", 2},  {"8.0 GT/s", 3},
                   {"8 GT/s", 3},   {"16.0 GT/s", 4}, {"16 GT/s", 4}, {"32.0 GT/s", 5},
                   {"32 GT/s", 5},  {"64.0 GT/s", 6}, {"64 GT/s", 6}};
    for (const auto& s : kSpeeds) {
        if (sysfsSpeed.rfind(s.prefix, 0) == 0) return s.generation;
    }
    return 0;
}

PcieLink GetPcieLink(const std::string& diskInstance, const fs::path& sysRoot) {
    PcieLink link;
    // The name must stay one entry of the block class, never a path of its own.
    if (diskInstance.empty() || diskInstance.find('/') != std::string::npos ||
        diskInstance == "." || diskInstance == "..") {
        return link;
    }
    std::error_code ec;
    const fs::path devices = fs::weakly_canonical(sysRoot / "sys/devices", ec);
    if (ec) return link;
    fs::path node = fs::canonical(sysRoot / "sys/class/block" / diskInstance, ec);
    if (ec || !inside(node, devices)) return link;
    // The nearest device above the disk with a link is the controller's endpoint.
    for (; inside(node, devices) && node != devices; node = node.parent_path()) {
        if (!fs::exists(node / "current_link_speed", ec)) continue;
        link.maxSpeed = PcieSpeedOf(readAttribute(node / "max_link_speed"));
        link.maxWidth = widthOf(readAttribute(node / "max_link_width"));
        link.currentSpeed = PcieSpeedOf(readAttribute(node / "current_link_speed"));
        link.currentWidth = widthOf(readAttribute(node / "current_link_width"));
        break;
    }
    return link;
}

std::wstring PcieLinkText(int speed, int width) {
    return ::AnsiToWide(FormatToString("PCIe %d.0 x%d", speed, width));
}

}  // namespace glimora
