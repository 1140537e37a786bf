/*
 * Asks the platform for a disk's PCIe link and formats speed 4, width 8 as "PCIe 4.0 x8".
 */
#include "health/pcie_link.h"

#include "device/report/text_format.h"
#include "device/wire/text_codec.h"

namespace glimora {

PcieLink GetPcieLink(const std::string& diskInstance) {
    return platform::pcieLink(diskInstance);
}

std::wstring PcieLinkText(int speed, int width) {
    return sealcore::AnsiToWide(sealcore::FormatToString("PCIe %d.0 x%d", speed, width));
}

}  // namespace glimora
