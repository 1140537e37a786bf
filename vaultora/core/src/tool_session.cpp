#include "tool_session.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bridge_commands.h"
#include "bytes/utf16.h"
#include "command_status.h"
#include "vendor_transport.h"

namespace vaultora {
namespace {

constexpr size_t kInfoTextBytes = 40;
constexpr size_t kChunkSectors = 128;
constexpr size_t kChunkBytes = kChunkSectors * 512;
constexpr int kRemovalPolls = 3;
constexpr std::chrono::milliseconds kRemovalPollGap{500};
constexpr size_t kNameUnits = 16;

constexpr uint8_t kModeProtected = 1;
constexpr uint8_t kModePlain = 2;

}  // namespace

DriveSession::DriveSession(platform::Sleeper wait)
    : wait_(wait ? std::move(wait) : platform::Sleeper(RealSleep)) {}

bool DriveSession::Open(int physicalNumber) {
    if (!shared_.Open(physicalNumber)) return false;
    auto drive = OpenDrive();
    if (!drive) return false;
    // The firmware information (sub-code 0) names the bridge and its version.
    BridgeInfoBlock info{};
    ReadBridgeInfo(drive.get(), kBridgeInfoFirmware, info);
    if (!HasBridgeText(info)) return false;
    const char* text = reinterpret_cast<const char*>(&info);
    const std::string infoText(text, strnlen(text, kInfoTextBytes));
    firmwareFlag_ = FirmwareFlagOf(infoText, firmwareFlag_);
    return true;
}

bool DriveSession::IsOpen() const {
    return shared_.BridgeIdentified();
}

void DriveSession::ExpectSerial(std::string serial) {
    serial_ = std::move(serial);
}

bool DriveSession::Answer(const platform::Status& outcome) {
    // A step without a code of the session's own (a command the drive
    // refused) leaves the last error as it was.
    if (outcome.isLibraryCode()) lastError_ = outcome.error;
    return outcome.ok();
}

DriveSession::Opened DriveSession::Drive() {
    auto drive = shared_.OpenDrive();
    if (!drive) return Opened::failure(kSessionNoDrive, drive.status.message);
    return Opened::of(std::move(drive.value));
}

DriveSession::Opened DriveSession::SameDrive() {
    Opened opened = Drive();
    if (!opened) return opened;
    uint8_t identify[512] = {};
    if (serial_.empty() || !AtaIdentify(opened.value.get(), identify) ||
        ParseIdentifyTexts(identify).serial != serial_) {
        return Opened::failure(kSessionNoDrive);
    }
    return opened;
}

std::unique_ptr<platform::StorageDevice> DriveSession::OpenDrive() {
    Opened opened = Drive();
    Answer(opened.status);
    return std::move(opened.value);
}

std::unique_ptr<platform::StorageDevice> DriveSession::OpenSameDrive() {
    Opened opened = SameDrive();
    Answer(opened.status);
    return std::move(opened.value);
}

bool DriveSession::ReadStatus(DeviceHandle drive, DriveStatusBlock* out) {
    return shared_.ReadStatus(drive, out).ok();
}

bool DriveSession::Identify(std::string* model, std::string* serial, std::string* firmware) {
    uint8_t identify[512] = {};
    auto drive = OpenDrive();
    const bool ok = drive && AtaIdentify(drive.get(), identify);
    drive.reset();
    const IdentifyTexts texts = ParseIdentifyTexts(identify);
    if (model) *model = texts.model;
    if (serial) *serial = texts.serial;
    if (firmware) *firmware = texts.firmware;
    return ok;
}

platform::Status DriveSession::PasswordCommand(DriveOperation operation, const uint8_t* digest,
                                               size_t digestLength, const uint8_t* name,
                                               size_t nameLength, DriveStatusBlock* status) {
    Opened opened = SameDrive();
    if (!opened) return opened.status;
    DeviceHandle drive = opened.value.get();
    if (platform::Status sent = shared_.SendPasswordCommand(drive, digest, digestLength, operation,
                                                            nullptr, 0, name, nameLength);
        !sent) {
        return sent;
    }
    if (status) return Because("no status after the command", shared_.ReadStatus(drive, status));
    return platform::Status::success();
}

bool DriveSession::Unlock(const uint8_t* digest, size_t digestLength) {
    DriveStatusBlock status{};
    return Answer(PasswordCommand(kDriveUnlock, digest, digestLength, nullptr, 0, &status)) &&
           !StatusLocked(status);
}

bool DriveSession::VerifyPassword(const uint8_t digest[kDigestSize]) {
    DriveStatusBlock status{};
    return Answer(
               PasswordCommand(kDriveVerifyPassword, digest, kDigestSize, nullptr, 0, &status)) &&
           !StatusVerifyFailed(status);
}

bool DriveSession::SetPassword(const uint8_t* digest) {
    if (!digest) return Answer(platform::Status::failure(kSessionNoDigest));
    DriveStatusBlock status{};
    return Answer(PasswordCommand(kDriveSetPassword, digest, kDigestSize, nullptr, 0, &status)) &&
           status.passwordSet != 0;
}

bool DriveSession::CommitName(std::u16string_view name) {
    const std::vector<uint8_t> bytes = bytes::leBytesOf(name.substr(0, kNameUnits));
    return Answer(PasswordCommand(kDriveSetName, nullptr, 0, bytes.data(), bytes.size(), nullptr));
}

bool DriveSession::SendProtectionRemoval(DeviceHandle drive) {
    uint8_t session[kSessionValueSize];
    if (!drive || !IsOpen() || !shared_.SessionValue(session)) return false;
    SecurePayload payload = BuildUnprotectPayload();
    return SendSecureCommand(drive, true, kSecureUnprotect, session, payload.data(),
                             uint16_t(payload.size()))
        .ok();
}

bool DriveSession::RemoveProtection() {
    Opened opened = SameDrive();
    if (!Answer(opened.status)) return false;
    const std::unique_ptr<platform::StorageDevice> drive = std::move(opened.value);
    // Only the polls tell whether the password went.
    SendProtectionRemoval(drive.get());
    for (int poll = 0; poll < kRemovalPolls; ++poll) {
        wait_(kRemovalPollGap);
        DriveStatusBlock status{};
        if (ReadStatus(drive.get(), &status) && status.passwordSet == 0) return true;
    }
    return false;
}

bool DriveSession::RefreshDisk() {
    return shared_.RefreshDisk().ok();
}

bool DriveSession::WriteToolImage(const uint8_t* image, size_t length) {
    return Answer(WriteImage(image, length));
}

platform::Status DriveSession::WriteImage(const uint8_t* image, size_t length) {
    if (!image || length == 0 || length % 512 != 0)
        return platform::Status::failure(EINVAL, "no image of whole sectors");
    Opened opened = SameDrive();
    if (!opened) return opened.status;
    DeviceHandle drive = opened.value.get();
    uint8_t fresh[kSessionValueSize];
    if (!AuthorizeBridge(drive, fresh))
        return platform::Status::failure(EIO, "the bridge refused the handshake");
    // The handshake gave the drive a new session value; every program's
    // secure commands need it from now on.
    shared_.StoreSessionValue(fresh);

    uint8_t mode = kModePlain;
    if (firmwareFlag_ == 1) {
        DriveStatusBlock status{};
        if (!ReadStatus(drive, &status)) return platform::Status::failure(kImageDiffers);
        if (status.passwordSet != 0) mode = kModeProtected;
    }
    return WriteAndVerify(drive, image, length, mode);
}

platform::Status DriveSession::WriteAndVerify(DeviceHandle drive, const uint8_t* image,
                                              size_t length, uint8_t mode) {
    const size_t sectors = length / 512;
    const size_t chunks = (sectors + kChunkSectors - 1) / kChunkSectors;
    std::vector<uint8_t> expected(kChunkBytes);
    std::vector<uint8_t> readBack(kChunkBytes);
    auto count = [&](size_t chunk) {
        return uint16_t(std::min(kChunkSectors, sectors - kChunkSectors * chunk));
    };
    for (size_t i = 0; i < chunks; ++i) {
        std::memcpy(expected.data(), image + kChunkBytes * i, size_t(count(i)) * 512);
        if (!VendorWriteSectors(drive, uint32_t(kChunkSectors * i), count(i), expected.data(),
                                mode)) {
            return platform::Status::failure(kImageWriteFailed);
        }
    }
    for (size_t i = 0; i < chunks; ++i) {
        const size_t bytes = size_t(count(i)) * 512;
        std::memcpy(expected.data(), image + kChunkBytes * i, bytes);
        if (!VendorReadSectors(drive, uint32_t(kChunkSectors * i), count(i), readBack.data(),
                               mode)) {
            return platform::Status::failure(kImageReadBackFailed);
        }
        if (std::memcmp(expected.data(), readBack.data(), bytes) != 0)
            return platform::Status::failure(kImageDiffers);
    }
    return platform::Status::success();
}

}  // namespace vaultora
