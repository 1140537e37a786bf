// The 1092 controller family (controller code 5, NVMe): firmware updates
// whose image is stamped with a tool record before the standard download.
#pragma once

#include <ctime>
#include <functional>

#include "families/base/family_base.h"

namespace glimora {

struct DeviceEntry;

class CPrivateCMD1092 : public FamilyCmd {
  public:
    using Clock = std::function<std::time_t()>;
    explicit CPrivateCMD1092(
        ControllerTexts texts = ControllerTextsFromKeysFile(),
        Clock clock = [] { return std::time(nullptr); })
        : FamilyCmd(std::move(texts)), clock_(std::move(clock)) {}

    bool IsRightDevice(sealcore::DriveHandle drive, DeviceEntry& entry);
    uint8_t updateFirmware(sealcore::DriveHandle drive, std::wstring packagePath,
                           std::string currentFirmware, sealcore::ProgressCallback progress,
                           int physicalNumber) override;
    platform::Status ModifyFwRever(sealcore::DriveHandle drive, const std::string& fwRever);

    // Fills the stamp record at the start of the image for the UTC time;
    // false (the image untouched) when it lacks the stamp magic.
    static bool StampImage(std::vector<uint8_t>& image, std::time_t now);

  private:
    Clock clock_;
};

}  // namespace glimora
