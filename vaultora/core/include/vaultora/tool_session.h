// The password tool's session on one drive (vaultora::ToolSession): the
// device library's session underneath (the named lock "device_Mutex<N>" and
// shared block "device_key<N>" both programs use, the secure channel, and its
// unlock, name and password commands), with what only the tool does: the
// firmware-version rule at opening, password verify and set, protection
// removal, IDENTIFY, and the tool image on the CD-ROM area. Every command
// that changes the drive first asks the drive at that number for its serial
// number, so a number the system has since given to another drive reaches
// nothing; the device session's commands then go on that checked handle.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "device/bridge/drive_session.h"
#include "device/bridge/refusal_count.h"
#include "platform/status.h"
#include "sleeper.h"

namespace vaultora {

// The session's own codes, the device library's numbers; a failure without
// one carries the errno value of the drive's or the kernel's answer.
enum ToolSessionError : int {
    kSessionNoDigest = 100200,      // a password was to be set without a digest
    kSessionNoDrive = 100201,       // the drive cannot be opened, or is another drive now
    kImageWriteFailed = 100202,     // a sector write of the tool image failed
    kImageReadBackFailed = 100203,  // a sector read-back failed
    kImageDiffers = 100204,         // the read-back differs, or the status read failed
};

inline constexpr size_t kDigestSize = 16;

class ToolSession {
  public:
    using Opened = platform::Result<std::unique_ptr<platform::StorageDevice>>;

    explicit ToolSession(platform::Sleeper wait = RealSleep);
    ToolSession(const ToolSession&) = delete;
    ToolSession& operator=(const ToolSession&) = delete;

    // Every command answers why it failed: the drive's or the kernel's answer
    // in the device library's words (command_status.h), under one of the
    // codes above where the session has one.

    // Binds to drive N: refreshes the shared session value (under the named
    // lock), checks that the bridge is ours and applies the firmware-version
    // rule to its information text. Secure commands need a session that opened.
    platform::Status Open(int physicalNumber);
    bool IsOpen() const;

    // The serial number (as Identify reads it) of the drive this session
    // stands for. Until it is set, commands that change the drive fail.
    void ExpectSerial(std::string serial);

    // Opens drive N read/write; on failure 100201.
    Opened OpenDrive();
    // The drive at N, only while it still answers with the expected serial
    // (else 100201).
    Opened OpenSameDrive();
    // The status on the caller's open drive; succeeds only for a reply with
    // the status magic (a reply without it is no status).
    platform::Status ReadStatus(sealcore::DeviceHandle drive, sealcore::DriveStatusBlock* out);
    // IDENTIFY DEVICE; each text given is written, empty when the command failed.
    platform::Status Identify(std::string* model, std::string* serial, std::string* firmware);

    // Succeeds when the drive is unlocked afterwards; a drive that answers
    // still locked refused the password (sealcore::IsPasswordRefused), any other
    // failure is a drive that did not answer. Where plug is given and the
    // command went, it watches the plug-in the command went to.
    platform::Status Unlock(const uint8_t* digest, size_t digestLength,
                            sealcore::RefusalCount::SamePlug* plug = nullptr);
    // Succeeds when the drive took the password (its last-verify bit is
    // clear); a set bit is a refusal (sealcore::IsPasswordRefused).
    platform::Status VerifyPassword(const uint8_t digest[kDigestSize]);
    // Succeeds when the drive has a password afterwards; no digest: 100200,
    // nothing sent. A set the drive took without a status after it, also
    // when asked again, may have been made (sealcore::IsStatusLost).
    platform::Status SetPassword(const uint8_t* digest);
    // The drive's name (at most 16 UTF-16 units travel); an empty name clears it.
    platform::Status CommitName(std::u16string_view name);
    // Sends the protection-removal block on the caller's open drive.
    platform::Status SendProtectionRemoval(sealcore::DeviceHandle drive);
    // Removal, then up to three status polls half a second apart: succeeds
    // once the drive reports no password. When the last poll answers, its
    // password is a refusal; when the removal went and the last poll got no
    // status, the password may be gone (sealcore::IsStatusLost).
    platform::Status RemoveProtection();
    // Makes the system read the drive's partitions again.
    platform::Status RefreshDisk();
    // Writes the image (whole 512-byte sectors) to the CD-ROM area in chunks
    // of 128 sectors and reads each back; succeeds when all of it compares
    // equal. Fails with 100202, 100203 or 100204 once the handshake is done.
    platform::Status WriteToolImage(const uint8_t* image, size_t length);

    int FirmwareFlag() const { return firmwareFlag_; }
    int PhysicalNumber() const { return shared_.PhysicalNumber(); }

  private:
    // A verify or set with the digest on the checked drive, and the status
    // read right after it.
    platform::Status PasswordCommand(sealcore::DriveOperation operation, const uint8_t* digest,
                                     sealcore::DriveStatusBlock* status);
    platform::Status WriteAndVerify(sealcore::DeviceHandle drive, const uint8_t* image,
                                    size_t length, uint8_t mode);

    sealcore::DriveSession shared_;
    platform::Sleeper wait_;
    std::string serial_;
    std::atomic<int> firmwareFlag_{0};
};

// The failed step's one error line in the trace: what the tool was doing,
// on which drive, and why.
void TraceRefusal(const char* what, int driveNumber, const platform::Status& why);

}  // namespace vaultora
