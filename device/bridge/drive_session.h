// The bridge session of one physical drive: its share of the per-drive
// session value (named lock "device_Mutex<N>" + shared 16-byte block
// "device_key<N>", the same pair the encryption tool opens) and the secure
// command channel that carries the password, name and status blocks.
//
// One object may be used from several threads (the service object's session
// is): its own state is guarded, so a reopen never pulls the shared block
// away under a command that is reading it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "device/transport/scsi_pass_through.h"
#include "device/wire/bridge_blocks.h"
#include "platform/status.h"

namespace sealcore {

// A password the drive refused: it took the command, and its status read
// right after still says locked (or, for a verify, that the check failed).
// Every other failure of a password command is a drive that did not answer
// it: a sense, the transport, a drive gone. Only a refusal is a wrong password.
platform::Status PasswordRefused(const std::string& why);
bool IsPasswordRefused(const platform::Status& status);

// A password command the drive took and then told nothing of: no status came
// back, also when asked once more (lost, or the drive pulled right after).
// The drive may have acted on it. The code is 200135; why is in the text.
platform::Status StatusLost(const std::string& what, platform::Status why);
bool IsStatusLost(const platform::Status& status);

class DriveSession {
  public:
    DriveSession();
    ~DriveSession();
    DriveSession(const DriveSession&) = delete;
    DriveSession& operator=(const DriveSession&) = delete;

    static std::string LockName(int physicalNumber);      // "device_Mutex<N>"
    static std::string KeyBlockName(int physicalNumber);  // "device_key<N>"

    // Every command answers a Status that says why it failed: the drive's
    // or the kernel's answer (command_status.h), or the session's own code
    // (device_errors.h) where the session has one, which LastError() then
    // holds too.

    // Binds the session to drive physicalNumber: opens the drive's named lock
    // and shared block (replacing any held before) and refreshes the session
    // value from the bridge. Succeeds when the bridge identified itself;
    // secure commands are refused until an Open succeeded. The drive is opened
    // once here; the session's own commands (ReadDeviceInfo, Unlock,
    // CommitName, RefreshDisk) use that handle until the next Open. A caller
    // that holds the drive open already passes its handle, and the session
    // shares it; one that checks which drive it holds before each command (the
    // encryption tool) passes that handle to the commands that take one.
    platform::Status Open(int physicalNumber,
                          std::shared_ptr<platform::StorageDevice> drive = nullptr);
    // Lets go of the shared block (the named lock stays).
    void CloseSharedView();

    // The handle the session's own commands use: the one Open was handed or
    // opened; null before.
    std::shared_ptr<platform::StorageDevice> Drive() const;

    // Opens the bound drive read/write; on failure 100201 (also the last
    // error) with the system's reason.
    platform::Result<std::unique_ptr<platform::StorageDevice>> OpenDrive();

    // Reads the sub-code 8 information under the named lock and copies the
    // session value into the shared block, only when the read worked. Copies
    // min(wantedLength, 512) bytes to buffer on success.
    platform::Status ReadDeviceInfo(uint8_t* buffer, size_t wantedLength);

    // One password command (DriveCommandBlock) on the caller's open drive.
    platform::Status SendPasswordCommand(DeviceHandle drive, const uint8_t* digest,
                                         size_t digestLength, DriveOperation operation,
                                         const uint8_t* firstText, size_t firstLength,
                                         const uint8_t* secondText, size_t secondLength);
    // Reads the status on the caller's open drive. Succeeds only when the
    // transfer worked and the reply carries the status magic; otherwise out
    // is left as it was: a reply without the magic is an unread status.
    platform::Status ReadStatus(DeviceHandle drive, DriveStatusBlock* out);
    // A password command with the digest (no texts) on the caller's open
    // drive, then the status read right after it into status; a read that
    // fails is made once more before the status counts as lost (StatusLost).
    platform::Status PasswordCommandWithStatus(DeviceHandle drive, DriveOperation operation,
                                               const uint8_t* digest, size_t digestLength,
                                               DriveStatusBlock* status);

    // Sends the unlock with the digest; succeeds when the status read right
    // after (PasswordCommandWithStatus) says the drive is no longer locked,
    // and fails with a refusal (IsPasswordRefused) when it says the drive
    // stays locked.
    platform::Status Unlock(const uint8_t* digest, size_t digestLength);
    // The same on the caller's open drive.
    platform::Status Unlock(DeviceHandle drive, const uint8_t* digest, size_t digestLength);
    // Sends the name (UTF-16LE, at most 16 units travel). An empty name fails
    // with 100200 and sends nothing.
    platform::Status CommitName(std::u16string_view name);
    // Sends the name on the caller's open drive; an empty name travels as an
    // all-zero field, which clears the drive's.
    platform::Status CommitName(DeviceHandle drive, std::u16string_view name);
    // Makes the system read the drive's partitions again.
    platform::Status RefreshDisk();

    // The session's code of the last failure that had one (100201, 100200,
    // 200135); 0 until then.
    int LastError() const;
    int PhysicalNumber() const;
    // Set when the last Open's information began with "SM2320".
    bool BridgeIdentified() const;
    // Copies the session value the shared block holds now; fails when no block is open.
    platform::Status SessionValue(uint8_t out[kSessionValueSize]) const;
    // Puts a session value that the bridge reported outside Open (the
    // encryption tool's handshake) into the shared block, under the named
    // lock as every writer of the block. Fails when no block is open or the
    // lock cannot be had.
    platform::Status StoreSessionValue(const uint8_t value[kSessionValueSize]);

  private:
    // The handle Open opened (opened now when there is none).
    platform::Result<std::shared_ptr<platform::StorageDevice>> BoundDrive();

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace sealcore
