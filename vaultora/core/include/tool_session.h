// The password tool's session on one drive (vaultora::DriveSession): the
// device library's session underneath (the named lock "device_Mutex<N>" and
// shared block "device_key<N>" both programs use, the secure channel), with
// what only the tool does: the firmware-version rule at opening, password
// verify and set, protection removal, IDENTIFY, and the tool image on the
// CD-ROM area. Every command that changes the drive first asks the drive at
// that number for its serial number, so a number the system has since given
// to another drive reaches nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "drive_session.h"
#include "platform/status.h"
#include "sleeper.h"

namespace vaultora {

// The session's last error (the device library's codes).
enum ToolSessionError : int {
    kSessionNoDigest = 100200,      // a password was to be set without a digest
    kSessionNoDrive = 100201,       // the drive cannot be opened, or is another drive now
    kImageWriteFailed = 100202,     // a sector write of the tool image failed
    kImageReadBackFailed = 100203,  // a sector read-back failed
    kImageDiffers = 100204,         // the read-back differs, or the status read failed
};

inline constexpr size_t kDigestSize = 16;

class DriveSession {
  public:
    explicit DriveSession(platform::Sleeper wait = RealSleep);
    DriveSession(const DriveSession&) = delete;
    DriveSession& operator=(const DriveSession&) = delete;

    // Binds to drive N: refreshes the shared session value (under the named
    // lock), checks that the bridge is ours and applies the firmware-version
    // rule to its information text. Secure commands need a session that opened.
    bool Open(int physicalNumber);
    bool IsOpen() const;

    // The serial number (as Identify reads it) of the drive this session
    // stands for. Until it is set, commands that change the drive fail.
    void ExpectSerial(std::string serial);

    // Opens drive N read/write; on failure the last error becomes 100201.
    std::unique_ptr<platform::StorageDevice> OpenDrive();
    // The drive at N, only while it still answers with the expected serial
    // (else 100201).
    std::unique_ptr<platform::StorageDevice> OpenSameDrive();
    // The status on the caller's open drive; true only for a reply with the
    // status magic (a reply without it is no status).
    bool ReadStatus(DeviceHandle drive, DriveStatusBlock* out);
    // IDENTIFY DEVICE; each text given is written, empty when the command failed.
    bool Identify(std::string* model, std::string* serial, std::string* firmware);

    // True when the drive is unlocked afterwards.
    bool Unlock(const uint8_t* digest, size_t digestLength);
    // True when the drive took the password (its last-verify bit is clear).
    bool VerifyPassword(const uint8_t digest[kDigestSize]);
    // True when the drive has a password afterwards; no digest: 100200, nothing sent.
    bool SetPassword(const uint8_t* digest);
    // The drive's name (at most 16 UTF-16 units travel); an empty name clears it.
    bool CommitName(std::u16string_view name);
    // Sends the protection-removal block on the caller's open drive.
    bool SendProtectionRemoval(DeviceHandle drive);
    // Removal, then up to three status polls half a second apart: true once
    // the drive reports no password.
    bool RemoveProtection();
    // Makes the system read the drive's partitions again.
    bool RefreshDisk();
    // Writes the image (whole 512-byte sectors) to the CD-ROM area in chunks
    // of 128 sectors and reads each back; true when all of it compares equal.
    bool WriteToolImage(const uint8_t* image, size_t length);

    int LastError() const { return lastError_; }
    int FirmwareFlag() const { return firmwareFlag_; }
    int PhysicalNumber() const { return shared_.PhysicalNumber(); }

  private:
    // Inside, a step answers a Status; its code (one of ToolSessionError,
    // when the step has one) becomes the last error where a public command
    // answers, and nowhere else.
    using Opened = platform::Result<std::unique_ptr<platform::StorageDevice>>;
    bool Answer(const platform::Status& outcome);
    Opened Drive();
    Opened SameDrive();
    // One password command; with status, the status read right after it.
    platform::Status PasswordCommand(DriveOperation operation, const uint8_t* digest,
                                     size_t digestLength, const uint8_t* name, size_t nameLength,
                                     DriveStatusBlock* status);
    platform::Status WriteImage(const uint8_t* image, size_t length);
    platform::Status WriteAndVerify(DeviceHandle drive, const uint8_t* image, size_t length,
                                    uint8_t mode);

    ::DriveSession shared_;
    platform::Sleeper wait_;
    std::string serial_;
    std::atomic<int> lastError_{0};
    std::atomic<int> firmwareFlag_{0};
};

}  // namespace vaultora
