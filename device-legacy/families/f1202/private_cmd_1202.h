// The 1202 controller family (controller codes 9, 13 and 15, NVMe): the
// controller names itself by a text in a vendor log page; firmware goes by
// the route's standard download and commit, or by vendor blocks on route 6.
#pragma once

#include <string>

#include "families/base/family_base.h"

namespace glimora {

struct DeviceEntry;

class CPrivateCMD1202 : public FamilyCmd {
  public:
    using FamilyCmd::FamilyCmd;

    bool IsRightDevice(sealcore::DriveHandle drive, DeviceEntry& entry);
    uint8_t updateFirmware(sealcore::DriveHandle drive, std::wstring packagePath,
                           std::string currentFirmware, sealcore::ProgressCallback progress,
                           int physicalNumber) override;

    // The information text of log page 0xC1, at most destinationSize - 1
    // characters; false when the page has none.
    static bool ReadFwInfoText(sealcore::DriveHandle drive, std::string& text,
                               size_t destinationSize);
    // The controller code the text names: 15, 13 or 9.
    static uint8_t CodeOf(const std::string& text);
    uint8_t ControllerCode() const { return code_; }

  private:
    uint8_t code_ = 0;
};

}  // namespace glimora
