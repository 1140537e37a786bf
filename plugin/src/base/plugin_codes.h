// Result codes the plugin hands out besides the device library's own.
#pragma once

namespace plugincode {

inline constexpr int kNotACommand = 300100;       // "error query command" / not a command
inline constexpr int kUnexpectedAnswer = 300101;  // a device result does not parse as expected
inline constexpr int kNoDevice = 300102;          // the device object is missing
inline constexpr int kTooFewParams = 300106;
inline constexpr int kWrongParamType = 300107;
// Backup folders that are not there: addBackupInfo's pairs (either folder),
// and a pass's source, target or both.
inline constexpr int kBackupPathMissing = 300113;
inline constexpr int kBackupSourceMissing = 300114;
inline constexpr int kBackupTargetMissing = 300115;
inline constexpr int kBackupPathsMissing = 300116;
// A pass's target that lies on the selected drive and is missing: the device
// library's code for a missing folder, as 300115 reads "not on the drive".
inline constexpr int kBackupFolderMissing = 200138;
inline constexpr int kBusy = 300117;  // another lengthy command or the automatic backup runs
// A backup list longer than one run takes, or a drive that would remember more
// pairs than one run takes: the request's parameters are too many.
inline constexpr int kTooManyBackupItems = 300106;

// Device-library codes the plugin itself answers with when it refuses to
// start a destructive operation on a drive the page did not select.
inline constexpr int kNoDriveSelected = 200111;
inline constexpr int kDriveNotFound = 200121;

}  // namespace plugincode
