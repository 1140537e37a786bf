#include "unlock.h"

#include <chrono>

#include "bytes/secret.h"
#include "device/bridge/drive_session.h"
#include "device/discovery/drive_volumes.h"
#include "device/report/device_errors.h"
#include "device/report/device_failure.h"
#include "device/wire/md5_digest.h"
#include "rename.h"

namespace sealcore {

int WrongPasswordCounts::addFailure(const std::string& serialNumber) {
    std::lock_guard<std::mutex> lock(mutex_);
    int& count = counts_[serialNumber];
    if (count < kWrongPasswordLimit) ++count;  // past the limit the answer no longer changes
    return count;
}

void WrongPasswordCounts::reset(const std::string& serialNumber) {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.erase(serialNumber);
}

void WrongPasswordCounts::statusRead(const std::string& serialNumber, const DriveStatus& status) {
    if (!status.locked) reset(serialNumber);
}

int WrongPasswordCounts::count(const std::string& serialNumber) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(serialNumber);
    return it == counts_.end() ? 0 : it->second;
}

platform::Result<std::string> UnlockOperation::Run(const DeviceEntry& drive,
                                                   std::string& password) {
    uint8_t digest[Md5Digest::kSize];
    Md5Digest::DigestOf(password.data(), password.size(), digest, sizeof digest);
    bytes::wipe(password.data(), password.size());

    // A session of its own, bound to the drive: the service object's session
    // may have been left on another drive by the drive list.
    DriveSession session;
    platform::Status unlocked = session.Open(drive.physicalNumber);
    if (unlocked) unlocked = session.Unlock(digest, sizeof digest);
    bytes::wipe(digest, sizeof digest);

    if (unlocked) {
        counts_.reset(drive.serialNumber);
        // Let the system see the now readable volume and mount it.
        session.RefreshDisk();
        sleep_(std::chrono::milliseconds(500));
        std::string volumeRoot = FirstVolumeRoot(drive.physicalNumber);
        // The label only mirrors the drive's name; a refusal changes nothing.
        SetVolumeLabelAt(volumeRoot, drive.status().deviceName);
        return platform::Result<std::string>::of(std::move(volumeRoot));
    }
    if (IsStatusLost(unlocked)) {
        // The drive may be open now, and nothing may read it so before a
        // re-plug: the count only chooses a message, so it starts again.
        counts_.reset(drive.serialNumber);
    }
    if (!IsPasswordRefused(unlocked)) {
        // Told as a wrong password, a loose cable would lead the user to the
        // format that erases the drive.
        const int code =
            unlocked.error == kSessionOpenFailed ? kOpenDriveFailed : kStatusReadFailed;
        return platform::Result<std::string>::failure(
            DeviceFailure(code, "loginDisk: drive %d did not answer the unlock (not counted): %s",
                          drive.physicalNumber, unlocked.message.c_str()));
    }
    const int failures = counts_.addFailure(drive.serialNumber);
    return platform::Result<std::string>::failure(
        DeviceFailure(failures >= kWrongPasswordLimit ? kUnlockRefused : kWrongPassword,
                      "loginDisk: drive %d not unlocked (%d in a row): %s", drive.physicalNumber,
                      failures, unlocked.message.c_str()));
}

}  // namespace sealcore
