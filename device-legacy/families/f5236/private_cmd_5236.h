// The 5236 controller family (NVMe): firmware updates with a plain image
// through the route's standard download, for the firmware revisions the
// version description file knows.
#pragma once

#include <filesystem>
#include <vector>

#include "families/base/family_base.h"

namespace glimora {

struct DeviceEntry;

class CPrivateCMD5236 : public FamilyCmd {
  public:
    using FamilyCmd::FamilyCmd;

    bool IsRightDevice(sealcore::DriveHandle drive, DeviceEntry& entry);
    uint8_t updateFirmware(sealcore::DriveHandle drive, std::wstring packagePath,
                           std::string currentFirmware, sealcore::ProgressCallback progress,
                           int physicalNumber) override;

  private:
    // The plain image read whole, sent and activated; fails with the
    // update's code and its trace text.
    platform::Status Update(sealcore::DriveHandle drive, const std::wstring& imagePath);
    bool activateWithoutReset_ = false;
};

}  // namespace glimora
