// modifyDevName: stores the name in the bridge and writes it as the label of
// the drive's volume.
#include "rename.h"

#include "device_errors.h"
#include "device_result.h"
#include "device_utils.h"
#include "disk_magican.h"
#include "drive_identity.h"
#include "drive_session.h"
#include "trace_log.h"

std::u16string CutNameUnits(const std::u16string& name, size_t maxUnits) {
    if (name.size() <= maxUnits) return name;
    size_t cut = maxUnits;
    // A high surrogate as the last unit kept would lose its partner.
    if (cut > 0 && name[cut - 1] >= 0xD800 && name[cut - 1] <= 0xDBFF) --cut;
    return name.substr(0, cut);
}

std::string DiskMagican::modifyDevName(std::string name) {
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);
    const std::u16string wide = Utf8ToUtf16(name);
    // The number may name another disk since the table was filled.
    if (!IsSameDrive(OpenPhysicalDrive(entry->physicalNumber).get(), *entry)) {
        TraceLog(kTraceError, "modifyDevName: drive %d is not the selected drive\n",
                 entry->physicalNumber);
        return ErrorCodeResult(kRenameFailed);
    }

    // A session of its own, bound to the selected drive, so the name reaches
    // that drive whatever the object's session was last opened on.
    DriveSession session;
    if (!session.Open(entry->physicalNumber) || !session.CommitName(CutNameUnits(wide))) {
        TraceLog(kTraceError, "modifyDevName: drive %d did not take the name\n",
                 entry->physicalNumber);
        return ErrorCodeResult(kRenameFailed);
    }
    // The drive holds the new name now; the label carries the whole name and
    // its outcome is the answer, as the file system may refuse it.
    const std::string root = DriveSession::FindVolumeRoot(entry->physicalNumber);
    if (!SetVolumeLabelAt(root, Utf16ToUtf8(wide))) {
        TraceLog(kTraceError, "modifyDevName: drive %d took the name, its volume label did not\n",
                 entry->physicalNumber);
        return ErrorCodeResult(kRenameFailed);
    }
    return ErrorCodeResult(kDeviceOk);
}
