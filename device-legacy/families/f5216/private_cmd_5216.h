// The 5216 controller family (controller codes 10, 11, 12, NVMe): firmware
// updates (images brought into the form the drive's version expects) and the
// recovery of a failing drive's flash onto a target drive. The 5220 family
// (controller code 14) shares the recovery with its own metadata layout.
#pragma once

#include "families/f5216/au_recovery.h"

namespace glimora {

struct DeviceEntry;

class CPrivateCMD5216 : public AuRecoveryFamily {
  public:
    using AuRecoveryFamily::AuRecoveryFamily;

    bool IsRightDevice(sealcore::DriveHandle drive, DeviceEntry& entry);
    uint8_t updateFirmware(sealcore::DriveHandle drive, std::wstring packagePath,
                           std::string currentFirmware, sealcore::ProgressCallback progress,
                           int physicalNumber) override;
    int RecoverData(const RecoveryRequest& request) override;

    // The image in 4096-byte chunks by the vendor code download, or through
    // the exchange with its update status afterwards; fails with the text
    // the update's line carries.
    platform::Status VendorDownload(sealcore::DriveHandle drive, const std::vector<uint8_t>& image);
};

class CPrivateCMD5220 : public AuRecoveryFamily {
  public:
    using AuRecoveryFamily::AuRecoveryFamily;

    bool IsRightDevice(sealcore::DriveHandle drive, DeviceEntry& entry);
    int RecoverData(const RecoveryRequest& request) override;
};

}  // namespace glimora
