/*
 * Keeps one drive's session for password, name and status commands, shared with other processes
 * through a per-drive named lock and a shared block that holds the session value. Open resets the
 * state, attaches the lock and the block, then reads the bridge info under the lock, which copies
 * the device's session value into the block; only a reply carrying the bridge text marks the
 * session opened. Commands take a snapshot of lock, block, number and opened flag through binding,
 * read the session value from the block and need opened. The drive handle is the one given to
 * Open, or is opened on first use by BoundDrive.
 */
#include "drive_session.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "bridge_commands.h"
#include "bytes/secret.h"
#include "bytes/utf16.h"
#include "device_errors.h"
#include "platform/named_ipc.h"

namespace {

// The lock is held by its owners only for one information read (a 10-second
// command at most); a wait this long means its holder is stuck, and then the
// shared value is better left alone than written without it.
constexpr std::chrono::minutes kSharedKeyLockWait{2};

// Size of the scratch reply Open hands to ReadDeviceInfo; only its first sizeof(BridgeInfoBlock)
// bytes are filled and inspected.
constexpr size_t kInfoBufferSize = 1024;

}  // namespace

struct DriveSession::State {
    mutable std::mutex mutex;  // guards the members below, never held during I/O
    std::shared_ptr<platform::NamedLock> lock;
    std::shared_ptr<platform::SharedBlock> block;
    // -1 until the first Open; Open stores the number before any step that can fail, so OpenDrive
    // can use it even after a failed Open.
    int physicalNumber = -1;
    bool opened = false;  // the last Open succeeded
    bool bridgeIdentified = false;
    std::shared_ptr<platform::StorageDevice> drive;  // opened once per Open
    // Atomic because OpenDrive and CommitName set it without taking the mutex.
    std::atomic<int> lastError{0};

    // What one command needs, taken together so a concurrent Open cannot split it.
    struct Binding {
        std::shared_ptr<platform::NamedLock> lock;
        std::shared_ptr<platform::SharedBlock> block;
        int physicalNumber = -1;
        bool opened = false;
    };
    // The shared_ptrs are copied, so the lock and block stay alive for the caller's command even
    // if a concurrent Open resets or replaces them.
    Binding binding() const {
        std::lock_guard<std::mutex> guard(mutex);
        return {lock, block, physicalNumber, opened};
    }
};

DriveSession::DriveSession() : state_(std::make_unique<State>()) {}

DriveSession::~DriveSession() = default;

// Drive 2 gives "device_Mutex2"; every process using the same drive number meets on the same lock,
// and KeyBlockName works the same way for the block.
std::string DriveSession::LockName(int physicalNumber) {
    return "device_Mutex" + std::to_string(physicalNumber);
}

std::string DriveSession::KeyBlockName(int physicalNumber) {
    return "device_key" + std::to_string(physicalNumber);
}

// Each failing step returns false with opened left false, while the given drive stays stored for
// BoundDrive. ReadDeviceInfo runs before opened is set, which is why it checks only the lock and
// not the opened flag.
bool DriveSession::Open(int physicalNumber, std::shared_ptr<platform::StorageDevice> drive) {
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->physicalNumber = physicalNumber;
        state_->opened = false;
        state_->bridgeIdentified = false;
        state_->lock.reset();
        state_->drive = std::move(drive);
    }
    std::shared_ptr<platform::NamedLock> lock = platform::NamedLock::open(LockName(physicalNumber));
    if (!lock) return false;
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->lock = lock;
    }
    // Drops the previous block and clears opened before the new block is attached.
    CloseSharedView();
    std::shared_ptr<platform::SharedBlock> block =
        platform::SharedBlock::open(KeyBlockName(physicalNumber), kSessionValueSize);
    if (!block) return false;
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->block = block;
    }

    uint8_t info[kInfoBufferSize] = {};
    if (!ReadDeviceInfo(info, sizeof info)) return false;
    BridgeInfoBlock reply;
    std::memcpy(&reply, info, sizeof reply);
    if (!HasBridgeText(reply)) return false;

    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->bridgeIdentified = true;
    state_->opened = true;
    return true;
}

void DriveSession::CloseSharedView() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->block.reset();
    state_->opened = false;
}

std::unique_ptr<platform::StorageDevice> DriveSession::OpenDrive() {
    auto drive = OpenPhysicalDrive(PhysicalNumber());
    if (!drive) state_->lastError = kSessionOpenFailed;
    return drive;
}

std::shared_ptr<platform::StorageDevice> DriveSession::BoundDrive() {
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        if (state_->drive) return state_->drive;
    }
    // Opened outside the mutex; if another thread installed a handle meanwhile, that one is kept
    // and returned and this one is dropped.
    std::shared_ptr<platform::StorageDevice> drive = OpenDrive();
    if (!drive) return nullptr;
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (!state_->drive) state_->drive = drive;
    return state_->drive;
}

// buffer may be null, in which case only the shared block is refreshed. Waits up to
// kSharedKeyLockWait for the named lock and returns false if it isn't obtained.
bool DriveSession::ReadDeviceInfo(uint8_t* buffer, size_t wantedLength) {
    const State::Binding b = state_->binding();
    auto drive = BoundDrive();
    if (!drive) return false;
    if (!b.lock) return false;

    BridgeInfoBlock info{};
    bool read = false;
    {
        platform::NamedLockGuard held(*b.lock, kSharedKeyLockWait);
        if (!held.owned()) return false;
        read = ReadBridgeInfo(drive.get(), kBridgeInfoSession, info);
        // A failed read keeps the value the other programs rely on.
        if (read && b.block) std::memcpy(b.block->data(), info.sessionValue, kSessionValueSize);
    }
    // At most sizeof(BridgeInfoBlock) bytes are copied, so a larger buffer keeps its remaining
    // bytes.
    if (read && buffer) std::memcpy(buffer, &info, std::min(wantedLength, sizeof info));
    return read;
}

bool DriveSession::SendPasswordCommand(DeviceHandle drive, const uint8_t* digest,
                                       size_t digestLength, DriveOperation operation,
                                       const uint8_t* firstText, size_t firstLength,
                                       const uint8_t* secondText, size_t secondLength) {
    uint8_t session[kSessionValueSize];
    // The session value is taken from the shared block without the named lock, and a command is
    // refused until Open has completed.
    if (!drive || !SessionValue(session) || !state_->binding().opened) return false;
    SecurePayload payload = BuildDriveCommand(operation, digest, digestLength, firstText,
                                              firstLength, secondText, secondLength);
    const bool sent = SendSecureCommand(drive, true, kSecurePasswordCommand, session,
                                        payload.data(), uint16_t(payload.size()));
    // Enciphered, but under a key that anyone with the mask and the shared
    // session value can make: the digest is still in it.
    bytes::wipe(payload.data(), payload.size());
    return sent;
}

bool DriveSession::ReadStatus(DeviceHandle drive, DriveStatusBlock* out) {
    uint8_t session[kSessionValueSize];
    if (!out || !drive || !SessionValue(session) || !state_->binding().opened) return false;
    SecurePayload reply{};
    if (!SendSecureCommand(drive, false, kSecureStatusRead, session, reply.data(),
                           uint16_t(reply.size()))) {
        return false;
    }
    DriveStatusBlock status;
    std::memcpy(&status, reply.data(), sizeof status);
    // The magic is checked before *out is written, so out keeps its old contents on any failure.
    if (!HasStatusMagic(status)) return false;
    *out = status;
    return true;
}

bool DriveSession::Unlock(const uint8_t* digest, size_t digestLength) {
    auto drive = BoundDrive();
    if (!drive) return false;
    if (!SendPasswordCommand(drive.get(), digest, digestLength, kDriveUnlock, nullptr, 0, nullptr,
                             0)) {
        return false;
    }
    // Success needs both the sent command and a fresh status read that no longer reports the drive
    // as locked.
    DriveStatusBlock status{};
    return ReadStatus(drive.get(), &status) && !StatusLocked(status);
}

bool DriveSession::CommitName(std::u16string_view name) {
    auto drive = BoundDrive();
    if (!drive) return false;
    // The drive is bound first, so when none can be opened the call fails with kSessionOpenFailed
    // before the name is looked at.
    if (name.empty()) {
        state_->lastError = kSessionEmptyName;
        return false;
    }
    const std::vector<uint8_t> text =
        bytes::leBytesOf(name.substr(0, sizeof(DriveCommandBlock::secondText) / 2));
    return SendPasswordCommand(drive.get(), nullptr, 0, kDriveSetName, nullptr, 0, text.data(),
                               text.size());
}

bool DriveSession::RefreshDisk() {
    auto drive = BoundDrive();
    return drive && drive->rereadPartitions().ok();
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

bool DriveSession::SessionValue(uint8_t out[kSessionValueSize]) const {
    const State::Binding b = state_->binding();
    if (!b.block) return false;
    std::memcpy(out, b.block->data(), kSessionValueSize);
    return true;
}

// Unlike SessionValue, writing waits for the named lock and gives up with false after
// kSharedKeyLockWait.
bool DriveSession::StoreSessionValue(const uint8_t value[kSessionValueSize]) {
    const State::Binding b = state_->binding();
    if (!b.block || !b.lock || !value) return false;
    platform::NamedLockGuard held(*b.lock, kSharedKeyLockWait);
    if (!held.owned()) return false;
    std::memcpy(b.block->data(), value, kSessionValueSize);
    return true;
}
