#include "tool_session.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bridge_commands.h"
#include "bytes/utf16.h"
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

std::unique_ptr<platform::StorageDevice> DriveSession::OpenDrive() {
    auto drive = shared_.OpenDrive();
    if (!drive) lastError_ = kSessionNoDrive;
    return drive;
}

std::unique_ptr<platform::StorageDevice> DriveSession::OpenSameDrive() {
    auto drive = OpenDrive();
    if (!drive) return nullptr;
    uint8_t identify[512] = {};
    if (serial_.empty() || !AtaIdentify(drive.get(), identify) ||
        ParseIdentifyTexts(identify).serial != serial_) {
        lastError_ = kSessionNoDrive;
        return nullptr;
    }
    return drive;
}

bool DriveSession::ReadStatus(DeviceHandle drive, DriveStatusBlock* out) {
    return shared_.ReadStatus(drive, out);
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

bool DriveSession::PasswordCommand(DriveOperation operation, const uint8_t* digest,
                                   size_t digestLength, const uint8_t* name, size_t nameLength,
                                   DriveStatusBlock* status) {
    auto drive = OpenSameDrive();
    if (!drive) return false;
    if (!shared_.SendPasswordCommand(drive.get(), digest, digestLength, operation, nullptr, 0, name,
                                     nameLength)) {
        return false;
    }
    return !status || ReadStatus(drive.get(), status);
}

bool DriveSession::Unlock(const uint8_t* digest, size_t digestLength) {
    DriveStatusBlock status{};
    return PasswordCommand(kDriveUnlock, digest, digestLength, nullptr, 0, &status) &&
           !StatusLocked(status);
}

bool DriveSession::VerifyPassword(const uint8_t digest[kDigestSize]) {
    DriveStatusBlock status{};
    return PasswordCommand(kDriveVerifyPassword, digest, kDigestSize, nullptr, 0, &status) &&
           !StatusVerifyFailed(status);
}

bool DriveSession::SetPassword(const uint8_t* digest) {
    if (!digest) {
        lastError_ = kSessionNoDigest;
        return false;
    }
    DriveStatusBlock status{};
    return PasswordCommand(kDriveSetPassword, digest, kDigestSize, nullptr, 0, &status) &&
           status.passwordSet != 0;
}

bool DriveSession::CommitName(std::u16string_view name) {
    const std::vector<uint8_t> bytes = bytes::leBytesOf(name.substr(0, kNameUnits));
    return PasswordCommand(kDriveSetName, nullptr, 0, bytes.data(), bytes.size(), nullptr);
}

bool DriveSession::SendProtectionRemoval(DeviceHandle drive) {
    uint8_t session[kSessionValueSize];
    if (!drive || !IsOpen() || !shared_.SessionValue(session)) return false;
    SecurePayload payload = BuildUnprotectPayload();
    return SendSecureCommand(drive, true, kSecureUnprotect, session, payload.data(),
                             uint16_t(payload.size()));
}

bool DriveSession::RemoveProtection() {
    auto drive = OpenSameDrive();
    if (!drive) return false;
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
    return shared_.RefreshDisk();
}

bool DriveSession::WriteToolImage(const uint8_t* image, size_t length) {
    if (!image || length == 0 || length % 512 != 0) return false;
    auto drive = OpenSameDrive();
    if (!drive) return false;
    uint8_t fresh[kSessionValueSize];
    if (!AuthorizeBridge(drive.get(), fresh)) return false;
    // The handshake gave the drive a new session value; every program's
    // secure commands need it from now on.
    shared_.StoreSessionValue(fresh);

    uint8_t mode = kModePlain;
    if (firmwareFlag_ == 1) {
        DriveStatusBlock status{};
        if (!ReadStatus(drive.get(), &status)) {
            lastError_ = kImageDiffers;
            return false;
        }
        if (status.passwordSet != 0) mode = kModeProtected;
    }
    return WriteAndVerify(drive.get(), image, length, mode);
}

bool DriveSession::WriteAndVerify(DeviceHandle drive, const uint8_t* image, size_t length,
                                  uint8_t mode) {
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
            lastError_ = kImageWriteFailed;
            return false;
        }
    }
    for (size_t i = 0; i < chunks; ++i) {
        const size_t bytes = size_t(count(i)) * 512;
        std::memcpy(expected.data(), image + kChunkBytes * i, bytes);
        if (!VendorReadSectors(drive, uint32_t(kChunkSectors * i), count(i), readBack.data(),
                               mode)) {
            lastError_ = kImageReadBackFailed;
            return false;
        }
        if (std::memcmp(expected.data(), readBack.data(), bytes) != 0) {
            lastError_ = kImageDiffers;
            return false;
        }
    }
    return true;
}

}  // namespace vaultora
