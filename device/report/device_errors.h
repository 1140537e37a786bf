// The codes the device library puts into "ErrorCode", a backup item's "status",
// "SmartError"/"CapError", and a drive session's last error.
#pragma once

#include <string_view>

namespace sealcore {

enum DeviceErrorCode : int {
    kDeviceOk = 0,
    kStoppedByUser = 100101,
    kFirmwareWritten = 100102,
    kUnlockRefused = 100103,
    kSessionEmptyName = 100200,
    kSessionOpenFailed = 100201,
    kHealthReadFailed = 200100,
    kEnhancedEraseUnsupported = 200101,
    kSecurityUnsupported = 200102,
    kSecurityEnabled = 200103,
    kSecurityLockedOrFrozen = 200104,
    kSystemVolumeDrive = 200105,
    kOpenDriveFailed = 200106,
    kErasePasswordFailed = 200107,
    kErasePrepareFailed = 200108,
    kEraseUnitFailed = 200109,
    kEraseNoEntry = 200110,
    kNoDriveSelected = 200111,
    kEraseCommandFailed = 200112,
    kEraseFailed = 200113,
    kEraseRefreshFailed = 200114,
    kScanDeleteFailed = 200116,
    kScanWriteFailed = 200117,
    kScanVerifyFailed = 200119,
    kMigrateSourceOpenFailed = 200120,
    kSelectDriveFailed = 200121,
    kMigrateTargetTooSmall = 200122,
    kMigrateWriteFailed = 200123,
    kMigrateReadFailed = 200124,
    kMigrateTargetSystem = 200125,
    kFirmwareUpdateFailed = 200126,
    kNoFamilyAccepts = 200127,
    kCapacityReadFailed = 200128,
    kSpeedProgramMissing = 200129,
    kSpeedNoSpace = 200130,
    kSpeedBufferFailed = 200131,
    kSpeedWriteFailed = 200132,
    kWrongPassword = 200133,
    kRenameFailed = 200134,
    kStatusReadFailed = 200135,
    kEjectFailed = 200136,
    kToolNotFound = 200137,
    kBackupFolderMissing = 200138,
    kBackupSyncFailed = 200139,
    // A setting out of the range the operation can run with (the speed
    // test's runs, size index, queue depths and threads): the plugin's code
    // for a parameter it refuses, which the pages already know.
    kParameterRefused = 300107,
    // Refused: another long operation of the device object runs (an erase, a
    // scan, a migration, a speed test, a firmware update or a backup), and
    // nothing was done. The plugin's code for a lengthy command refused while
    // another runs, which the pages already know.
    kBusy = 300117,
};

// Callers (the router) count every code below this as success.
inline constexpr int kSuccessCodeLimit = 200000;
inline constexpr bool isSuccessCode(int code) {
    return code < kSuccessCodeLimit;
}

struct DeviceErrorInfo {
    DeviceErrorCode code;
    std::string_view meaning;
};

// Every code with its meaning, in ascending order.
extern const DeviceErrorInfo kDeviceErrorTable[];
extern const size_t kDeviceErrorTableSize;

// The meaning of a code; empty for a code not in the table.
std::string_view deviceErrorMeaning(int code);

}  // namespace sealcore
