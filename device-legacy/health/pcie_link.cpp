#include "health/pcie_link.h"

#include "text_codec.h"
#include "text_format.h"

namespace glimora {

PcieLink GetPcieLink(const std::string& diskInstance) {
    return platform::pcieLink(diskInstance);
}

std::wstring PcieLinkText(int speed, int width) {
    return ::AnsiToWide(FormatToString("PCIe %d.0 x%d", speed, width));
}

}  // namespace glimora
