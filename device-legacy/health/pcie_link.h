// The PCIe link of the controller a disk hangs on, as the system reports it,
// and its text.
#pragma once

#include <string>

#include "platform/enumeration.h"

namespace glimora {

using PcieLink = platform::PcieLink;

// The link of the PCI device nearest above the disk (its kernel name, the
// disk list's instance text, e.g. "nvme0n1"). All zero when the disk or its
// link is not found.
PcieLink GetPcieLink(const std::string& diskInstance);

// L"PCIe 3.0 x4".
std::wstring PcieLinkText(int speed, int width);

}  // namespace glimora
