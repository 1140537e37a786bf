/*
 * Turns the device library's pass-through and bridge calls into the tool's drive operations: ATA
 * identify, the bridge authorization handshake, vendor sector reads and writes, and lookups of a
 * drive's volumes and USB devices. Sector reads and writes share one timeout and try count, while
 * identify gets a shorter timeout and a single try. FindToolVolume and ListUsbDevices hold one
 * process-wide mutex, so the shared USB device list is never emptied by one enumerator while the
 * other lookup is using it. FirmwareFlagOf only parses text and touches no drive.
 */
#include "vaultora/vendor_transport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "bytes/order.h"
#include "device/bridge/bridge_commands.h"
#include "device/bridge/bridge_keys.h"
#include "device/bridge/drive_session.h"
#include "device/discovery/drive_volumes.h"
#include "device/tool/tool_volume.h"
#include "device/transport/command_status.h"

namespace vaultora {
namespace {

constexpr uint8_t kIdentifyTimeout = 10;
constexpr uint8_t kSectorTimeout = 30;
// Read and write pass this as the try count; identify passes 1.
constexpr int kSectorTries = 4;
constexpr uint8_t kAuthorisedByMask = 0x02;  // byte 144, bit 1

// CEnumUSB keeps one device list per process and empties it whenever an
// enumerator is made.
std::mutex& UsbListMutex() {
    // A function-local static is built once, on first call, and both lookups below lock this same
    // mutex.
    static std::mutex mutex;
    return mutex;
}

}  // namespace

// Takes the text after the first "-V" and cuts it at the next space. It returns 0 when there is no
// "-V", when "-V" starts the text, or when nothing follows it. With three numbers, minor and build
// are compared separately. For example, "X-V1.4.9 rest" gives 1.4.9, so minor 4>=4 and build 9>=9
// give 1. "X-V1.5.2" gives 0, because build 2 is below 9. Fewer than three numbers, or a first
// character other than '1' or '2', returns previous unchanged.
int FirmwareFlagOf(const std::string& infoText, int previous) {
    const size_t at = infoText.find("-V");
    if (at == std::string::npos || at == 0) return 0;
    std::string version = infoText.substr(at + 2);
    const size_t space = version.find(' ');
    if (space != std::string::npos && space > 0) version.resize(space);
    if (version.empty()) return 0;
    int major = 0, minor = 0, build = 0;
    const bool three = std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &build) == 3;
    if (three && version[0] == '1') return minor >= 4 && build >= 9 ? 1 : 0;
    if (three && version[0] == '2') return minor >= 4 && build >= 3 ? 1 : 0;
    return previous;
}

platform::Status AtaIdentify(sealcore::DeviceHandle drive, uint8_t out[512]) {
    const Cdb12 cdb = AtaIdentifyCdb();
    return sealcore::ScsiPassThroughIn(drive, cdb.data(), uint8_t(cdb.size()), out, 512,
                                       kIdentifyTimeout, 1);
}

// Fails before any drive I/O if the keys file gives no mask or sessionValue is null. It then reads
// the session info, checks that the bridge text is present, and writes an answer built from the
// challenge and the mask. It reads the info a second time to see the result.
platform::Status AuthorizeBridge(sealcore::DeviceHandle drive,
                                 uint8_t sessionValue[sealcore::kSessionValueSize]) {
    const auto mask = sealcore::LoadSecureChannelMask();
    if (!mask)
        return platform::Status::failure(ENOKEY, "no usable SecureChannelMask in the keys file");
    if (!sessionValue) return sealcore::NotSent("no block for the session value");
    sealcore::BridgeInfoBlock info{};
    if (platform::Status s = sealcore::ReadBridgeInfo(drive, sealcore::kBridgeInfoSession, info);
        !s)
        return s;
    if (!sealcore::HasBridgeText(info)) return sealcore::NotOurBridge();
    sealcore::BridgeAuthorizeBlock answer;
    sealcore::BuildAuthorizeBlock(info.challenge, *mask, answer);
    if (platform::Status s = sealcore::WriteBridgeData(drive, answer, sealcore::kHandshakeTool); !s)
        return s;
    if (platform::Status s = sealcore::ReadBridgeInfo(drive, sealcore::kBridgeInfoSession, info);
        !s)
        return s;
    // The copy comes before the authorization check, so the caller's buffer is filled even when
    // HandshakeRefused is returned.
    std::memcpy(sessionValue, info.sessionValue, sealcore::kSessionValueSize);
    if ((info.authorization[0] & kAuthorisedByMask) == 0) return sealcore::HandshakeRefused();
    return platform::Status::success();
}

platform::Status VendorReadSectors(sealcore::DeviceHandle drive, uint32_t lba, uint16_t sectorCount,
                                   uint8_t* buffer, uint8_t mode) {
    const Cdb16 cdb = VendorSectorCdb(false, lba, sectorCount, mode);
    // The count is widened before multiplying: 65535 sectors give 33553920 bytes, which does not
    // fit in 16 bits.
    return sealcore::ScsiPassThroughIn(drive, cdb.data(), uint8_t(cdb.size()), buffer,
                                       uint32_t(sectorCount) * 512, kSectorTimeout, kSectorTries);
}

platform::Status VendorWriteSectors(sealcore::DeviceHandle drive, uint32_t lba,
                                    uint16_t sectorCount, const uint8_t* buffer, uint8_t mode) {
    const Cdb16 cdb = VendorSectorCdb(true, lba, sectorCount, mode);
    return sealcore::ScsiPassThroughOut(drive, cdb.data(), uint8_t(cdb.size()), buffer,
                                        uint32_t(sectorCount) * 512, kSectorTimeout, kSectorTries);
}

std::string GetDriveLetterOfDisk(int physicalNumber) {
    return sealcore::FirstVolumeRoot(physicalNumber);
}

std::string FindToolVolume(int physicalNumber) {
    // Same lock as ListUsbDevices, so the two lookups never run at once.
    std::lock_guard<std::mutex> lock(UsbListMutex());
    const std::filesystem::path tool = sealcore::FindVaultoraOnDrive(physicalNumber);
    // An empty string means no tool was found; otherwise the result is the root of the volume that
    // holds the tool's folder.
    if (tool.empty()) return {};
    return sealcore::VolumeRoot(tool.parent_path());
}

std::vector<sealcore::UsbDeviceNode> ListUsbDevices() {
    std::lock_guard<std::mutex> lock(UsbListMutex());
    sealcore::CEnumUSB usb;
    usb.Enumerate(true);
    // The result is returned by value while the lock is still held.
    return sealcore::CEnumUSB::Devices();
}

}  // namespace vaultora
