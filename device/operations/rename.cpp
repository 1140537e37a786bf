#include "rename.h"

#include "device/bridge/drive_session.h"
#include "device/discovery/drive_volumes.h"
#include "device/report/device_errors.h"
#include "device/report/device_failure.h"
#include "device/table/drive_identity.h"
#include "device/wire/text_codec.h"

namespace sealcore {

std::u16string CutNameUnits(const std::u16string& name, size_t maxUnits) {
    if (name.size() <= maxUnits) return name;
    size_t cut = maxUnits;
    // A high surrogate as the last unit kept would lose its partner.
    if (cut > 0 && name[cut - 1] >= 0xD800 && name[cut - 1] <= 0xDBFF) --cut;
    return name.substr(0, cut);
}

platform::Status RenameOperation::Run(const DeviceEntry& drive, const std::string& name) const {
    const std::u16string wide = Utf8ToUtf16(name);
    // The number may name another disk since the table was filled.
    if (!IsSameDrive(OpenPhysicalDrive(drive.physicalNumber).get(), drive)) {
        return DeviceFailure(kRenameFailed, "modifyDevName: drive %d is not the selected drive",
                             drive.physicalNumber);
    }

    // A session of its own, bound to the drive, so the name reaches that drive
    // whatever the service object's session was last opened on.
    DriveSession session;
    platform::Status named = session.Open(drive.physicalNumber);
    if (named) named = session.CommitName(CutNameUnits(wide));
    if (!named) {
        return DeviceFailure(kRenameFailed, "modifyDevName: drive %d did not take the name: %s",
                             drive.physicalNumber, named.message.c_str());
    }
    // The drive holds the new name now; the label carries the whole name and
    // its outcome is the answer, as the file system may refuse it.
    const std::string root = FirstVolumeRoot(drive.physicalNumber);
    if (platform::Status labelled = SetVolumeLabelAt(root, Utf16ToUtf8(wide)); !labelled) {
        return DeviceFailure(kRenameFailed,
                             "modifyDevName: drive %d took the name, its volume label did not: %s",
                             drive.physicalNumber, labelled.message.c_str());
    }
    return platform::Status::success();
}

}  // namespace sealcore
