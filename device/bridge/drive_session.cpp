/*
 * Keeps one drive's bridge session. Open binds it to a physical drive number, opens that drive's
 * named lock and shared session-value block, and reads the bridge information so that the block
 * holds a fresh session value. The password, name and status commands then copy that value out of
 * the block and send their payloads over the secure channel. Each command works from a Binding
 * snapshot, so a concurrent Open cannot hand it a lock and a block from different Opens. The
 * shared block is written only under the named lock, and the session's own failure codes are also
 * kept in lastError.
 */
#include "drive_session.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "bridge_commands.h"
#include "bytes/secret.h"
#include "bytes/utf16.h"
#include "device/report/device_errors.h"
#include "device/transport/command_status.h"
#include "platform/named_ipc.h"

namespace sealcore {

namespace {

// The lock is held by its owners only for one information read (a 10-second
// command at most); a wait this long means its holder is stuck, and then the
// shared value is better left alone than written without it.
constexpr std::chrono::minutes kSharedKeyLockWait{2};

// Open reads the information into this buffer and then copies sizeof(BridgeInfoBlock) bytes out of
// it, so the buffer must be at least that large; ReadDeviceInfo never writes more than that size
// into it.
constexpr size_t kInfoBufferSize = 1024;

// Returned by the secure commands when no Open has succeeded since the last reset, or after the
// shared block was let go.
platform::Status NotOpened() {
    return platform::Status::failure(ENOTCONN, "the drive's session is not open");
}

// No transport, sense or system call answers with it.
constexpr int kRefusedPassword = EKEYREJECTED;

}  // namespace

platform::Status PasswordRefused(const std::string& why) {
    return platform::Status::failure(kRefusedPassword, why);
}

bool IsPasswordRefused(const platform::Status& status) {
    return status.error == kRefusedPassword;
}

// Because adds what to the message. The error is then replaced with kStatusReadFailed, so
// IsStatusLost recognises the result whatever the underlying transport or sense code was.
platform::Status StatusLost(const std::string& what, platform::Status why) {
    why = Because(what, std::move(why));
    why.error = kStatusReadFailed;
    return why;
}

bool IsStatusLost(const platform::Status& status) {
    return status.error == kStatusReadFailed;
}

// Several threads may read and replace these members. Each accessor takes mutex, copies what it
// needs and releases the mutex before any drive I/O.
struct DriveSession::State {
    mutable std::mutex mutex;  // guards the members below, never held during I/O
    std::shared_ptr<platform::NamedLock> lock;
    std::shared_ptr<platform::SharedBlock> block;
    int physicalNumber = -1;
    bool opened = false;  // the last Open succeeded
    bool bridgeIdentified = false;
    std::shared_ptr<platform::StorageDevice> drive;  // opened once per Open
    // This is atomic rather than guarded by mutex, so LastError and the failure paths read and set
    // it without taking the lock.
    std::atomic<int> lastError{0};

    // What one command needs, taken together so a concurrent Open cannot split it.
    struct Binding {
        std::shared_ptr<platform::NamedLock> lock;
        std::shared_ptr<platform::SharedBlock> block;
        int physicalNumber = -1;
        bool opened = false;
    };
    // Copies all four members under one acquisition of the mutex. The copied shared_ptrs keep the
    // lock and the block alive for the caller even if Open replaces them in the meantime.
    Binding binding() const {
        std::lock_guard<std::mutex> guard(mutex);
        return {lock, block, physicalNumber, opened};
    }
};

DriveSession::DriveSession() : state_(std::make_unique<State>()) {}

DriveSession::~DriveSession() = default;

std::string DriveSession::LockName(int physicalNumber) {
    return "device_Mutex" + std::to_string(physicalNumber);
}

std::string DriveSession::KeyBlockName(int physicalNumber) {
    return "device_key" + std::to_string(physicalNumber);
}

platform::Status DriveSession::Open(int physicalNumber,
                                    std::shared_ptr<platform::StorageDevice> drive) {
    {
        // Everything is reset first. A failed Open therefore leaves opened and bridgeIdentified
        // false, so secure commands refuse until a later Open succeeds, and the previous named
        // lock is dropped.
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->physicalNumber = physicalNumber;
        state_->opened = false;
        state_->bridgeIdentified = false;
        state_->lock.reset();
        state_->drive = std::move(drive);
    }
    // The objects' own failure (an errno value, their folder in the message).
    platform::Status why;
    std::shared_ptr<platform::NamedLock> lock =
        platform::NamedLock::open(LockName(physicalNumber), why);
    if (!lock) return why;
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->lock = lock;
    }
    // Drops this session's reference to any earlier shared block, and clears opened again, before
    // the new drive's block is opened.
    CloseSharedView();
    std::shared_ptr<platform::SharedBlock> block =
        platform::SharedBlock::open(KeyBlockName(physicalNumber), kSessionValueSize, why);
    if (!block) return why;
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->block = block;
    }

    uint8_t info[kInfoBufferSize] = {};
    // This also writes the bridge's session value into the new shared block. It runs before opened
    // is set, because it needs only the lock and the block.
    if (platform::Status s = ReadDeviceInfo(info, sizeof info); !s) return s;
    BridgeInfoBlock reply;
    std::memcpy(&reply, info, sizeof reply);
    // If the information lacks the bridge text, Open stops here with opened and bridgeIdentified
    // still false.
    if (!HasBridgeText(reply)) return NotOurBridge();

    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->bridgeIdentified = true;
    state_->opened = true;
    return platform::Status::success();
}

void DriveSession::CloseSharedView() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->block.reset();
    state_->opened = false;
}

std::shared_ptr<platform::StorageDevice> DriveSession::Drive() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->drive;
}

platform::Result<std::unique_ptr<platform::StorageDevice>> DriveSession::OpenDrive() {
    auto drive = platform::openDisk(PhysicalNumber(), platform::Access::ReadWrite);
    if (!drive) {
        state_->lastError = kSessionOpenFailed;
        drive.status.error = kSessionOpenFailed;
    }
    return drive;
}

platform::Result<std::shared_ptr<platform::StorageDevice>> DriveSession::BoundDrive() {
    using Bound = platform::Result<std::shared_ptr<platform::StorageDevice>>;
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        if (state_->drive) return Bound::of(state_->drive);
    }
    auto opened = OpenDrive();
    if (!opened) return Bound::failure(std::move(opened.status));
    std::shared_ptr<platform::StorageDevice> drive = std::move(opened.value);
    std::lock_guard<std::mutex> guard(state_->mutex);
    // Another thread may have stored a handle while this one was opening the drive. The first
    // stored handle wins, and the one opened here is released when drive goes out of scope.
    if (!state_->drive) state_->drive = drive;
    return Bound::of(state_->drive);
}

platform::Status DriveSession::ReadDeviceInfo(uint8_t* buffer, size_t wantedLength) {
    // The snapshot is taken first, so the lock, block and drive number used below all come from
    // the same Open even if another thread reopens meanwhile.
    const State::Binding b = state_->binding();
    auto drive = BoundDrive();
    if (!drive) return drive.status;
    if (!b.lock) return NotSent("the session holds no named lock");

    BridgeInfoBlock info{};
    platform::Status read;
    {
        // Waits up to kSharedKeyLockWait for other holders, such as another program using the same
        // drive; on timeout nothing is read or written.
        platform::NamedLockGuard held(*b.lock, kSharedKeyLockWait);
        if (!held.owned()) {
            return platform::Status::failure(
                ETIMEDOUT, "the named lock " + LockName(b.physicalNumber) + " stays taken");
        }
        read = ReadBridgeInfo(drive.value.get(), kBridgeInfoSession, info);
        // A failed read keeps the value the other programs rely on.
        if (read && b.block) std::memcpy(b.block->data(), info.sessionValue, kSessionValueSize);
    }
    // The copy to the caller's buffer happens outside the named lock, since only the shared block
    // needs the lock. A null buffer only refreshes the shared value.
    if (read && buffer) std::memcpy(buffer, &info, std::min(wantedLength, sizeof info));
    return read;
}

platform::Status DriveSession::SendPasswordCommand(DeviceHandle drive, const uint8_t* digest,
                                                   size_t digestLength, DriveOperation operation,
                                                   const uint8_t* firstText, size_t firstLength,
                                                   const uint8_t* secondText, size_t secondLength) {
    uint8_t session[kSessionValueSize];
    if (!drive) return NotSent("no open drive");
    // SessionValue fails when no block is open, so after CloseSharedView the command is refused
    // here, before the opened check.
    if (platform::Status s = SessionValue(session); !s) return s;
    if (!state_->binding().opened) return NotOpened();
    SecurePayload payload = BuildDriveCommand(operation, digest, digestLength, firstText,
                                              firstLength, secondText, secondLength);
    platform::Status sent = SendSecureCommand(drive, true, kSecurePasswordCommand, session,
                                              payload.data(), uint16_t(payload.size()));
    // Enciphered, but under a key that anyone with the mask and the shared
    // session value can make: the digest is still in it.
    bytes::wipe(payload.data(), payload.size());
    // Because adds what was being done to the message of the send's result.
    return Because("the password command", std::move(sent));
}

platform::Status DriveSession::ReadStatus(DeviceHandle drive, DriveStatusBlock* out) {
    uint8_t session[kSessionValueSize];
    if (!out) return NotSent("no status block to fill");
    if (!drive) return NotSent("no open drive");
    if (platform::Status s = SessionValue(session); !s) return s;
    if (!state_->binding().opened) return NotOpened();
    // Zero-initialised, so any bytes the reply leaves unfilled are zero when they are copied into
    // the status block.
    SecurePayload reply{};
    platform::Status read = SendSecureCommand(drive, false, kSecureStatusRead, session,
                                              reply.data(), uint16_t(reply.size()));
    if (!read) return Because("the status read", std::move(read));
    DriveStatusBlock status;
    std::memcpy(&status, reply.data(), sizeof status);
    if (!HasStatusMagic(status)) {
        return platform::Status::failure(EBADMSG, "the status reply carries no status magic");
    }
    *out = status;
    return platform::Status::success();
}

platform::Status DriveSession::PasswordCommandWithStatus(DeviceHandle drive,
                                                         DriveOperation operation,
                                                         const uint8_t* digest, size_t digestLength,
                                                         DriveStatusBlock* status) {
    if (platform::Status s =
            SendPasswordCommand(drive, digest, digestLength, operation, nullptr, 0, nullptr, 0);
        !s) {
        return s;
    }
    platform::Status read = ReadStatus(drive, status);
    if (read) return read;
    // The drive acted on the command whatever became of the reply: one more
    // read tells a refusal it counted, or an unlock it did, from no answer.
    platform::Status again = ReadStatus(drive, status);
    if (again) return again;
    // Both messages are kept, the first read's followed by the retry's; StatusLost then gives the
    // result the lost-status code.
    read.message += "; asked again: " + again.message;
    state_->lastError = kStatusReadFailed;
    return StatusLost("no status after the command", std::move(read));
}

platform::Status DriveSession::Unlock(const uint8_t* digest, size_t digestLength) {
    auto drive = BoundDrive();
    if (!drive) return drive.status;
    return Unlock(drive.value.get(), digest, digestLength);
}

platform::Status DriveSession::Unlock(DeviceHandle drive, const uint8_t* digest,
                                      size_t digestLength) {
    DriveStatusBlock status{};
    if (platform::Status s =
            PasswordCommandWithStatus(drive, kDriveUnlock, digest, digestLength, &status);
        !s) {
        return s;
    }
    // Only a status that still says locked counts as a refusal. Failures to send the command or
    // read the status were already returned above as other errors.
    if (StatusLocked(status)) {
        return PasswordRefused("the drive refused the password (its status says locked)");
    }
    return platform::Status::success();
}

platform::Status DriveSession::CommitName(std::u16string_view name) {
    auto drive = BoundDrive();
    if (!drive) return drive.status;
    // The empty-name check comes after BoundDrive, so a drive that cannot be opened reports the
    // open failure even when the name is empty.
    if (name.empty()) {
        state_->lastError = kSessionEmptyName;
        return platform::Status::failure(kSessionEmptyName, "no name to give the drive");
    }
    return CommitName(drive.value.get(), name);
}

platform::Status DriveSession::CommitName(DeviceHandle drive, std::u16string_view name) {
    // At most half the field's byte size in UTF-16 units is kept, and each unit becomes two
    // little-endian bytes. A longer name is cut, not rejected.
    const std::vector<uint8_t> text =
        bytes::leBytesOf(name.substr(0, sizeof(DriveCommandBlock::secondText) / 2));
    return SendPasswordCommand(drive, nullptr, 0, kDriveSetName, nullptr, 0, text.data(),
                               text.size());
}

platform::Status DriveSession::RefreshDisk() {
    auto drive = BoundDrive();
    if (!drive) return drive.status;
    return drive.value->rereadPartitions();
}

int DriveSession::LastError() const {
    return state_->lastError;
}

int DriveSession::PhysicalNumber() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->physicalNumber;
}

bool DriveSession::BridgeIdentified() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->bridgeIdentified;
}

platform::Status DriveSession::SessionValue(uint8_t out[kSessionValueSize]) const {
    const State::Binding b = state_->binding();
    if (!b.block) return NotOpened();
    std::memcpy(out, b.block->data(), kSessionValueSize);
    return platform::Status::success();
}

platform::Status DriveSession::StoreSessionValue(const uint8_t value[kSessionValueSize]) {
    const State::Binding b = state_->binding();
    if (!b.block || !b.lock) return NotOpened();
    if (!value) return NotSent("no session value");
    // Uses the same bounded wait as ReadDeviceInfo; on timeout the shared value is left untouched.
    platform::NamedLockGuard held(*b.lock, kSharedKeyLockWait);
    if (!held.owned()) {
        return platform::Status::failure(
            ETIMEDOUT, "the named lock " + LockName(b.physicalNumber) + " stays taken");
    }
    std::memcpy(b.block->data(), value, kSessionValueSize);
    return platform::Status::success();
}

}  // namespace sealcore
