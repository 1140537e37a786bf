// The PCIe link of the controller a disk hangs on, as sysfs reports it
// (current_link_speed / current_link_width and the max_ pair), and its text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace glimora {

// Speeds as generations: 1 = 2.5 GT/s, 2 = 5, 3 = 8, 4 = 16, 5 = 32, 6 = 64;
// 0 when unknown. Widths are lanes; 0 when unknown or the link is down.
struct PcieLink {
    uint8_t maxSpeed = 0;
    uint8_t maxWidth = 0;
    uint8_t currentSpeed = 0;
    uint8_t currentWidth = 0;
};

// The link of the PCI device nearest above the disk (its kernel name, the
// disk list's instance text, e.g. "nvme0n1") under sysRoot (normally "/",
// a folder of its own in tests). All zero when the disk or its link is not
// found.
PcieLink GetPcieLink(const std::string& diskInstance, const std::filesystem::path& sysRoot = "/");

// A sysfs speed text ("8.0 GT/s PCIe") as its generation; 0 when unknown.
uint8_t PcieSpeedOf(const std::string& sysfsSpeed);

// L"PCIe 3.0 x4".
std::wstring PcieLinkText(int speed, int width);

}  // namespace glimora
