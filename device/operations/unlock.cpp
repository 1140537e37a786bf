// loginDisk: unlocks the selected drive with a password and counts wrong
// passwords per drive. The password and its digest go to the drive only.
#include "unlock.h"

#include <openssl/crypto.h>

#include <chrono>

#include "device_errors.h"
#include "device_result.h"
#include "device_sleep.h"
#include "disk_magican.h"
#include "drive_session.h"
#include "md5_digest.h"
#include "rename.h"
#include "trace_log.h"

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

int WrongPasswordCounts::count(const std::string& serialNumber) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(serialNumber);
    return it == counts_.end() ? 0 : it->second;
}

std::string DiskMagican::loginDisk(std::string password) {
    auto entry = selectedEntry();
    if (!entry) {
        OPENSSL_cleanse(password.data(), password.size());
        return ErrorCodeResult(kNoDriveSelected);
    }
    uint8_t digest[Md5Digest::kSize];
    Md5Digest::DigestOf(password.data(), password.size(), digest, sizeof digest);
    OPENSSL_cleanse(password.data(), password.size());

    bool unlocked = false;
    {
        TableLock lock(tableMutex_, table_wait::kLogin);
        // A session of its own, bound to the selected drive: the object's
        // session may have been left on another drive by the drive list.
        DriveSession session;
        unlocked = session.Open(entry->physicalNumber) && session.Unlock(digest, sizeof digest);
        OPENSSL_cleanse(digest, sizeof digest);
        if (unlocked) {
            wrongPasswords_.reset(entry->serialNumber);
            // Let the system see the now readable volume and mount it.
            session.RefreshDisk();
            DeviceSleep(std::chrono::milliseconds(500));
            const std::string root = DriveSession::FindVolumeRoot(entry->physicalNumber);
            setTargetVolumeRoot(root);
            // The label only mirrors the drive's name; a refusal changes nothing.
            SetVolumeLabelAt(root, entry->status().deviceName);
        }
    }
    if (unlocked) return ErrorCodeResult(kDeviceOk);
    const int failures = wrongPasswords_.addFailure(entry->serialNumber);
    TraceLog(kTraceError, "loginDisk: drive %d refused the password (%d in a row)\n",
             entry->physicalNumber, failures);
    return ErrorCodeResult(failures >= kWrongPasswordLimit ? kUnlockRefused : kWrongPassword);
}
