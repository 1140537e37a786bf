// The 1120 controller family (controller codes 1 on SATA, 2 and 6 on NVMe):
// its acceptance test, its firmware update from an update package (flash
// identification and geometry checked, private data, revision stamp) and
// the recovery of a failing drive's user data onto a target drive.
#pragma once

#include <cstdint>
#include <string>

#include "families/base/family_base.h"

namespace glimora {

struct DeviceEntry;

class CPrivateCMD1120 : public FamilyCmd {
  public:
    using FamilyCmd::FamilyCmd;

    // True when the drive's controller is of the family; sets controllerCode
    // (and the entry's attribute-set byte on SATA).
    bool IsRightDevice(sealcore::DriveHandle drive, DeviceEntry& entry, uint8_t& controllerCode);

    uint8_t updateFirmware(sealcore::DriveHandle drive, std::wstring packagePath,
                           std::string currentFirmware, sealcore::ProgressCallback progress,
                           int physicalNumber) override;

    int RecoverData(const RecoveryRequest& request) override;

    // One update-type image through the controller's code writes, checked
    // afterwards; a failure is kUpdateWriteFailed with its trace text.
    platform::Status UpdateCode(sealcore::DriveHandle drive, const std::vector<uint8_t>& image,
                                int updateType);
    // The revision stamp (8 characters) written and read back.
    platform::Status ModifyFwRever(sealcore::DriveHandle drive, const std::string& fwRever);
    // Whether the private data names a serial flash (controller codes 1, 2).
    bool ReadPrivateData(sealcore::DriveHandle drive, const uint8_t* flashParameters,
                         uint8_t& serialFlash);

  private:
    // Fails with the text the recovery's status shows.
    platform::Status RecoverInto(const RecoveryRequest& request);
};

}  // namespace glimora
