/*
 * Implements ToolSession on top of the device library's DriveSession in shared_. Open binds
 * shared_ and reads the bridge's firmware text to set firmwareFlag_. Each command that changes the
 * drive first goes through OpenSameDrive, which reads IDENTIFY again and compares the serial with
 * the one ExpectSerial stored, then hands that checked handle to shared_. Verify, set and removal
 * judge their outcome from a status read afterwards. The tool image path runs its own handshake,
 * stores the fresh session value in shared_, picks a sector mode, then writes every chunk before
 * reading all of them back.
 */
#include "vaultora/tool_session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "device/bridge/bridge_commands.h"
#include "device/report/device_failure.h"
#include "device/transport/command_status.h"
#include "device/transport/scsi_pass_through.h"
#include "vaultora/vendor_transport.h"

namespace vaultora {
namespace {

// strnlen stops at the first zero byte or after 40 bytes, whichever comes first.
constexpr size_t kInfoTextBytes = 40;
// 128 sectors make 65536 bytes per chunk, so the two chunk buffers are allocated once.
constexpr size_t kChunkSectors = 128;
constexpr size_t kChunkBytes = kChunkSectors * 512;
// Three polls 500 ms apart wait at least 1.5 s in all before the removal is given up.
constexpr int kRemovalPolls = 3;
constexpr std::chrono::milliseconds kRemovalPollGap{500};

// Sent in byte 6 of the sector CDB. Protected is chosen only when the firmware flag is 1 and the
// status shows a password.
constexpr uint8_t kModeProtected = 1;
constexpr uint8_t kModePlain = 2;

// The failure under the session's code, its reason kept.
platform::Status Coded(int code, const std::string& what, platform::Status why) {
    // The reason and its message are kept; only the error number is replaced, so a caller sees,
    // for example, 100201 while the text still carries the kernel's reason.
    why = sealcore::Because(what, std::move(why));
    why.error = code;
    return why;
}

platform::Status Refused(const char* what) {
    // Refusals this session judges from a status carry EACCES.
    return platform::Status::failure(EACCES, what);
}

}  // namespace

// A null sleeper falls back to RealSleep, so wait_ can always be called.
ToolSession::ToolSession(platform::Sleeper wait)
    : wait_(wait ? std::move(wait) : platform::Sleeper(RealSleep)) {}

platform::Status ToolSession::Open(int physicalNumber) {
    if (platform::Status s = shared_.Open(physicalNumber); !s) return s;
    Opened drive = OpenDrive();
    if (!drive) return drive.status;
    // The firmware information (sub-code 0) names the bridge and its version.
    sealcore::BridgeInfoBlock info{};
    const platform::Status read =
        sealcore::ReadBridgeInfo(drive.value.get(), sealcore::kBridgeInfoFirmware, info);
    // The bridge text decides, not the read's result. A read that succeeded without the text means
    // the bridge is not ours; a read that failed without it returns that failure.
    if (!sealcore::HasBridgeText(info)) return read ? sealcore::NotOurBridge() : read;
    const char* text = reinterpret_cast<const char*>(&info);
    const std::string infoText(text, strnlen(text, kInfoTextBytes));
    // The previous flag is passed in so a version text of another kind keeps it; it starts at 0.
    firmwareFlag_ = FirmwareFlagOf(infoText, firmwareFlag_);
    return platform::Status::success();
}

bool ToolSession::IsOpen() const {
    return shared_.BridgeIdentified();
}

void ToolSession::ExpectSerial(std::string serial) {
    serial_ = std::move(serial);
}

ToolSession::Opened ToolSession::OpenDrive() {
    // The device library's session answers 100201 with the system's reason.
    return shared_.OpenDrive();
}

// The steps run in order: open, require a stored serial, IDENTIFY, compare. The handle returned is
// the one that was checked, and every failure is 100201.
ToolSession::Opened ToolSession::OpenSameDrive() {
    Opened opened = OpenDrive();
    if (!opened) return opened;
    const std::string which = "drive " + std::to_string(PhysicalNumber());
    if (serial_.empty()) {
        return Opened::failure(kSessionNoDrive, which + ": no serial number to check it by");
    }
    uint8_t identify[512] = {};
    if (platform::Status s = AtaIdentify(opened.value.get(), identify); !s) {
        return Opened::failure(Coded(kSessionNoDrive, which + " does not say who it is", s));
    }
    // Exact comparison: trailing blanks stay in both texts, since both come from
    // ParseIdentifyTexts.
    if (sealcore::ParseIdentifyTexts(identify).serial != serial_) {
        return Opened::failure(kSessionNoDrive, which + " is another drive now");
    }
    return opened;
}

platform::Status ToolSession::ReadStatus(sealcore::DeviceHandle drive,
                                         sealcore::DriveStatusBlock* out) {
    return shared_.ReadStatus(drive, out);
}

platform::Status ToolSession::Identify(std::string* model, std::string* serial,
                                       std::string* firmware) {
    // The buffer is zeroed so the texts parse as empty when the command fails. The handle is
    // released at the end of the block, before parsing.
    uint8_t identify[512] = {};
    platform::Status identified;
    {
        Opened drive = OpenDrive();
        identified = drive ? AtaIdentify(drive.value.get(), identify) : drive.status;
    }
    const sealcore::IdentifyTexts texts = ParseIdentifyTexts(identify);
    if (model) *model = texts.model;
    if (serial) *serial = texts.serial;
    if (firmware) *firmware = texts.firmware;
    return identified;
}

platform::Status ToolSession::PasswordCommand(sealcore::DriveOperation operation,
                                              const uint8_t* digest,
                                              sealcore::DriveStatusBlock* status) {
    Opened opened = OpenSameDrive();
    if (!opened) return opened.status;
    // The length is fixed at kDigestSize, so the digest must hold 16 bytes.
    return shared_.PasswordCommandWithStatus(opened.value.get(), operation, digest, kDigestSize,
                                             status);
}

platform::Status ToolSession::Unlock(const uint8_t* digest, size_t digestLength,
                                     sealcore::RefusalCount::SamePlug* plug) {
    Opened opened = OpenSameDrive();
    if (!opened) return opened.status;
    // Moved into a shared_ptr so the plug watcher keeps this same handle alive after Unlock
    // returns and asks StillPluggedIn on it.
    std::shared_ptr<platform::StorageDevice> drive = std::move(opened.value);
    if (plug) *plug = [drive] { return sealcore::StillPluggedIn(drive.get()); };
    return shared_.Unlock(drive.get(), digest, digestLength);
}

// Verify and set are the tool's alone; the device library sends neither.
platform::Status ToolSession::VerifyPassword(const uint8_t digest[kDigestSize]) {
    sealcore::DriveStatusBlock status{};
    if (platform::Status s = PasswordCommand(sealcore::kDriveVerifyPassword, digest, &status); !s)
        return s;
    // The command itself succeeds even for a wrong password; only the status bit tells whether the
    // drive took it.
    if (sealcore::StatusVerifyFailed(status)) {
        return sealcore::PasswordRefused(
            "the drive did not take the password (its status says the verify failed)");
    }
    return platform::Status::success();
}

platform::Status ToolSession::SetPassword(const uint8_t* digest) {
    if (!digest) return platform::Status::failure(kSessionNoDigest, "no digest to set");
    sealcore::DriveStatusBlock status{};
    if (platform::Status s = PasswordCommand(sealcore::kDriveSetPassword, digest, &status); !s)
        return s;
    // A set that went through but left no password is a refusal with EACCES.
    if (status.passwordSet == 0) {
        return Refused("the drive did not take the password (its status says none is set)");
    }
    return platform::Status::success();
}

platform::Status ToolSession::CommitName(std::u16string_view name) {
    Opened opened = OpenSameDrive();
    if (!opened) return opened.status;
    // The handle form: the tool clears a name with an empty one, which the
    // device library's rename refuses.
    return shared_.CommitName(opened.value.get(), name);
}

platform::Status ToolSession::SendProtectionRemoval(sealcore::DeviceHandle drive) {
    uint8_t session[sealcore::kSessionValueSize];
    // The checks run in order: a handle, an opened session, a session value. Nothing is sent when
    // any of them fails.
    if (!drive) return sealcore::NotSent("no open drive");
    if (!IsOpen()) return platform::Status::failure(ENOTCONN, "the drive's session is not open");
    if (platform::Status s = shared_.SessionValue(session); !s) return s;
    sealcore::SecurePayload payload = BuildUnprotectPayload();
    return sealcore::Because(
        "the protection removal",
        sealcore::SendSecureCommand(drive, true, sealcore::kSecureUnprotect, session,
                                    payload.data(), uint16_t(payload.size())));
}

platform::Status ToolSession::RemoveProtection() {
    Opened opened = OpenSameDrive();
    if (!opened) return opened.status;
    const std::unique_ptr<platform::StorageDevice> drive = std::move(opened.value);
    // Only the polls tell whether the password went; a refused send is the
    // likelier reason when they say it stayed.
    const platform::Status sent = SendProtectionRemoval(drive.get());
    platform::Status polled;
    bool answered = false;  // the last poll read a status
    for (int poll = 0; poll < kRemovalPolls; ++poll) {
        // The wait comes before every poll, the first included, so the drive has time to act.
        wait_(kRemovalPollGap);
        sealcore::DriveStatusBlock status{};
        polled = ReadStatus(drive.get(), &status);
        answered = polled.ok();
        // Statuses of set, set, clear succeed on the third poll. Set, set, set ends in a refusal,
        // unless the send had failed; in that case its own failure is returned below.
        if (answered && status.passwordSet == 0) return platform::Status::success();
        if (answered) polled = Refused("the drive still has its password");
    }
    // A failed send outranks what the polls said, unless a poll has already seen the password
    // gone.
    if (!sent) return sent;
    const std::string what = "after " + std::to_string(kRemovalPolls) + " status polls";
    // A removal the drive took may be done although no poll came back to say so.
    return answered ? sealcore::Because(what, polled) : sealcore::StatusLost(what, polled);
}

platform::Status ToolSession::RefreshDisk() {
    return shared_.RefreshDisk();
}

platform::Status ToolSession::WriteToolImage(const uint8_t* image, size_t length) {
    // Only a positive multiple of 512 is taken: 1024 passes, 1000 and 0 give EINVAL.
    if (!image || length == 0 || length % 512 != 0)
        return platform::Status::failure(EINVAL, "no image of whole sectors");
    Opened opened = OpenSameDrive();
    if (!opened) return opened.status;
    sealcore::DeviceHandle drive = opened.value.get();
    uint8_t fresh[sealcore::kSessionValueSize];
    // A failed handshake keeps its own reason; the codes 100202 to 100204 apply only after it.
    if (platform::Status s = AuthorizeBridge(drive, fresh); !s) {
        return sealcore::Because("the tool's handshake", std::move(s));
    }
    // The handshake gave the drive a new session value; every program's
    // secure commands need it from now on.
    shared_.StoreSessionValue(fresh);

    uint8_t mode = kModePlain;
    // The mode stays plain unless the flag is 1 and the status shows a password; a failed status
    // read here gives 100204.
    if (firmwareFlag_ == 1) {
        sealcore::DriveStatusBlock status{};
        if (platform::Status s = ReadStatus(drive, &status); !s) {
            return Coded(kImageDiffers, "no status to choose the write mode", std::move(s));
        }
        if (status.passwordSet != 0) mode = kModeProtected;
    }
    return WriteAndVerify(drive, image, length, mode);
}
platform::Status ToolSession::WriteAndVerify(sealcore::DeviceHandle drive, const uint8_t* image,
                                             size_t length, uint8_t mode) {
    const size_t sectors = length / 512;
    // Example: 300 sectors make 3 chunks of 128, 128 and 44 sectors, starting at LBAs 0, 128 and
    // 256.
    const size_t chunks = (sectors + kChunkSectors - 1) / kChunkSectors;
    std::vector<uint8_t> expected(kChunkBytes);
    std::vector<uint8_t> readBack(kChunkBytes);
    auto count = [&](size_t chunk) {
        // The last chunk's count is what remains, and no count exceeds 128, so every count fits in
        // uint16.
        return uint16_t(std::min(kChunkSectors, sectors - kChunkSectors * chunk));
    };
    for (size_t i = 0; i < chunks; ++i) {
        // Only count(i) sectors are copied and sent; the rest of the buffer may hold bytes from
        // the chunk before and is not used.
        std::memcpy(expected.data(), image + kChunkBytes * i, size_t(count(i)) * 512);
        const uint32_t lba = uint32_t(kChunkSectors * i);
        if (platform::Status s = VendorWriteSectors(drive, lba, count(i), expected.data(), mode);
            !s) {
            return Coded(kImageWriteFailed,
                         "the tool image's write at sector " + std::to_string(lba), std::move(s));
        }
    }
    // The read-back starts only after every chunk is written, and each chunk is compared over its
    // own count of sectors only.
    for (size_t i = 0; i < chunks; ++i) {
        const size_t bytes = size_t(count(i)) * 512;
        std::memcpy(expected.data(), image + kChunkBytes * i, bytes);
        const uint32_t lba = uint32_t(kChunkSectors * i);
        if (platform::Status s = VendorReadSectors(drive, lba, count(i), readBack.data(), mode);
            !s) {
            return Coded(kImageReadBackFailed,
                         "the tool image's read-back at sector " + std::to_string(lba),
                         std::move(s));
        }
        // A mismatch is 100204 with no kernel reason, since every command succeeded.
        if (std::memcmp(expected.data(), readBack.data(), bytes) != 0) {
            return platform::Status::failure(
                kImageDiffers,
                "the tool image reads back otherwise at sector " + std::to_string(lba));
        }
    }
    return platform::Status::success();
}

void TraceRefusal(const char* what, int driveNumber, const platform::Status& why) {
    // The trace line reads what, then ": drive N", wrapped around the reason.
    sealcore::TraceFailure(
        sealcore::Because(std::string(what) + ": drive " + std::to_string(driveNumber), why));
}

}  // namespace vaultora
