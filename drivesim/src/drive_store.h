// The drive folder on disk: file names, JSON forms of identity and state,
// whole-file writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "drive_core.h"

namespace drivesim::store {

inline constexpr const char* kIdentityFile = "identity.json";
inline constexpr const char* kStateFile = "state.json";
inline constexpr const char* kGenerationFile = "generation";
// Times the drive was pulled (one 64-bit word): handles opened before a pull fail.
inline constexpr const char* kPullsFile = "pulls";
inline constexpr const char* kDataImage = "data.img";
inline constexpr const char* kCdromImage = "cdrom.img";
inline constexpr const char* kCommandLog = "commands.log";
inline constexpr const char* kCommandLogOld = "commands.log.1";
inline constexpr const char* kFirmwarePartial = "firmware.partial";
inline constexpr const char* kFirmwareImage = "firmware.bin";
// The installed firmware's size, time and digest, worked out once per image.
inline constexpr const char* kFirmwareDigest = "firmware.sha256";
inline constexpr const char* kMountedVolume = "volume";
inline constexpr const char* kHiddenVolume = ".volume";

std::string identityToJson(const Identity& id);
std::optional<Identity> identityFromJson(const std::string& text);
std::string stateToJson(const State& st);
std::optional<State> stateFromJson(const std::string& text);

// Temporary file in the same folder, then rename; mode 0600. No fsync: a
// simulated drive need not survive the host losing power.
bool writeWhole(const std::filesystem::path& path, const std::string& content);
std::optional<std::string> readWhole(const std::filesystem::path& path);

// Installs a firmware image in the drive folder. Its digest is worked out again
// at the next look: two images of one size may get one file time.
bool writeFirmwareImage(const std::filesystem::path& folder, const std::string& image);

// Puts the volume folder where the state says: "volume" while mounted,
// ".volume" otherwise; creates it when a file system exists.
void syncVolumeFolder(const DriveCore& core);

}  // namespace drivesim::store
