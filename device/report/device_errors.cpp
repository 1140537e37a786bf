/*
 * Gives each library code a one-line meaning through a table that deviceErrorMeaning searches from
 * front to back.
 */
#include "device_errors.h"

#include <iterator>

namespace sealcore {

// The entries follow the enum's ascending order. Every enum code has an entry except kDeviceOk, so
// deviceErrorMeaning(0) answers empty. A code added to the enum has no meaning until it gets an
// entry here.
const DeviceErrorInfo kDeviceErrorTable[] = {
    {kStoppedByUser, "stopped by the user"},
    {kFirmwareWritten, "firmware image written"},
    {kUnlockRefused, "unlock refused: the fifth or a later consecutive wrong password"},
    {kSessionEmptyName, "drive session: empty name for the name command"},
    {kSessionOpenFailed, "drive session: opening the physical drive failed"},
    {kHealthReadFailed, "reading the health (SMART) information failed"},
    {kEnhancedEraseUnsupported, "erase: the drive has no enhanced security erase"},
    {kSecurityUnsupported, "erase: the drive has no security feature set"},
    {kSecurityEnabled, "erase: the drive's security is enabled (a password is set)"},
    {kSecurityLockedOrFrozen, "erase: the drive's security is locked or frozen"},
    {kSystemVolumeDrive, "refused: the drive holds the system volume"},
    {kOpenDriveFailed, "opening the physical drive (or the speed-test file) failed"},
    {kErasePasswordFailed, "erase: setting the erase password failed"},
    {kErasePrepareFailed, "erase: the erase preparation failed"},
    {kEraseUnitFailed, "erase: the security erase command failed"},
    {kEraseNoEntry, "erase: no drive entry"},
    {kNoDriveSelected, "no drive selected"},
    {kEraseCommandFailed, "erase: a drive command of the erase failed"},
    {kEraseFailed, "erase: the erase or the format that follows it failed"},
    {kEraseRefreshFailed, "erase: refreshing the drive's properties failed"},
    {kScanDeleteFailed, "surface scan: deleting a test file failed"},
    {kScanWriteFailed, "surface scan: creating or writing a test file failed"},
    {kScanVerifyFailed, "surface scan: opening or reading a test file failed"},
    {kMigrateSourceOpenFailed, "migration: opening the source drive failed"},
    {kSelectDriveFailed, "selecting or opening the drive failed"},
    {kMigrateTargetTooSmall, "migration: the target drive is too small"},
    {kMigrateWriteFailed, "migration: writing to the target failed"},
    {kMigrateReadFailed, "migration: reading the source failed"},
    {kMigrateTargetSystem, "migration: the target holds the system volume"},
    {kFirmwareUpdateFailed, "firmware update failed"},
    {kNoFamilyAccepts, "firmware update: no controller family accepts the drive"},
    {kCapacityReadFailed, "reading the capacity of the drive's volumes failed"},
    {kSpeedProgramMissing, "speed test: the test program is missing, or failed every run"},
    {kSpeedNoSpace, "speed test: not enough free space for the test file"},
    {kSpeedBufferFailed, "speed test: allocating the test buffer failed"},
    {kSpeedWriteFailed, "speed test: writing the test file failed"},
    {kWrongPassword, "wrong password"},
    {kRenameFailed, "rename failed"},
    {kStatusReadFailed, "reading the drive's status block failed"},
    {kEjectFailed, "ejecting the drive failed"},
    {kToolNotFound, "the encryption tool was not found"},
    {kBackupFolderMissing, "backup: the source or the target folder does not exist"},
    {kBackupSyncFailed, "backup: the synchronisation of the item failed"},
    {kParameterRefused, "a setting out of the range the operation can run with"},
    {kBusy, "refused: another long operation of the device object runs"},
};
// The count is taken from the array itself, so it follows any added entry. It is exported because
// the extern declaration in the header gives the array no bound.
const size_t kDeviceErrorTableSize = std::size(kDeviceErrorTable);

// A linear search over the 45 entries, where the first match wins. For example, 200133 gives
// "wrong password", while 200115, which is not in the enum, gives an empty view.
std::string_view deviceErrorMeaning(int code) {
    for (const auto& e : kDeviceErrorTable) {
        if (e.code == code) return e.meaning;
    }
    // Every entry has text, so an empty view always means the code is unknown.
    return {};
}

}  // namespace sealcore
