#include "unlock.h"

#include <chrono>

#include "bytes/secret.h"
#include "device/bridge/drive_session.h"
#include "device/discovery/drive_volumes.h"
#include "device/report/device_errors.h"
#include "device/report/device_failure.h"
#include "device/transport/scsi_pass_through.h"
#include "device/wire/md5_digest.h"
#include "rename.h"

namespace sealcore {

std::shared_ptr<WrongPasswordCounts::Drive> WrongPasswordCounts::drive(
    const std::string& serialNumber) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<Drive>& d = drives_[serialNumber];
    if (!d) d = std::make_shared<Drive>();
    return d;
}

int WrongPasswordCounts::addFailure(const std::string& serialNumber) {
    const std::shared_ptr<Drive> d = drive(serialNumber);
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->count.Refused();
}

void WrongPasswordCounts::reset(const std::string& serialNumber) {
    const std::shared_ptr<Drive> d = drive(serialNumber);
    std::lock_guard<std::mutex> lock(d->mutex);
    d->count = RefusalCount();
}

void WrongPasswordCounts::statusLost(const std::string& serialNumber,
                                     RefusalCount::SamePlug samePlug) {
    const std::shared_ptr<Drive> d = drive(serialNumber);
    std::lock_guard<std::mutex> lock(d->mutex);
    d->count.Undecided(std::move(samePlug));
}

void WrongPasswordCounts::statusRead(const std::string& serialNumber, const DriveStatus& status) {
    const std::shared_ptr<Drive> d = drive(serialNumber);
    std::lock_guard<std::mutex> lock(d->mutex);
    d->count.StatusRead(status.locked != 0);
}

int WrongPasswordCounts::count(const std::string& serialNumber) const {
    const std::shared_ptr<Drive> d = drive(serialNumber);
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->count.Count();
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
        // Refused and counted by the drive, or open: its next status on
        // this plug-in tells.
        counts_.statusLost(drive.serialNumber,
                           [disk = session.Drive()] { return StillPluggedIn(disk.get()); });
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
