// CPrivateCMD2320, the vendor-command object of the SM2320 bridge: it decides
// whether a USB disk is one of the product's drives and, once it is, stays with
// the drive's entry with a session of its own; it updates the bridge's firmware.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "device/table/private_cmd.h"
#include "drive_session.h"

namespace platform {
struct UsbTopology;
}

namespace sealcore {

struct DeviceEntry;

class CPrivateCMD2320 : public CPrivateCmd {
  public:
    // Field widths, terminators included.
    static constexpr size_t kLinkTextBytes = 20;
    static constexpr size_t kUsbDeviceTextBytes = 50;
    static constexpr size_t kEntryUsbTextBytes = 30;  // the entry's manufacturer field
    static constexpr size_t kBridgeVersionBytes = 20;

    CPrivateCMD2320();
    ~CPrivateCMD2320() override;

    // Writes the bridge firmware of the update package at packagePath
    // (UpdateBridgeFirmware): 0 written, 5 a bridge command failed, 6 the
    // bridge's firmware information is missing or wrong, 8 the package is
    // unreadable, refused or not for this drive.
    uint8_t updateFirmware(DriveHandle drive, std::wstring packagePath, std::string currentFirmware,
                           ProgressCallback progress, int physicalNumber) override;

    // True when the drive is one of the product's encrypting bridge drives:
    // its USB device is ours, its bridge answers as the SM2320 with the
    // product's firmware text, its session opens and its status reads. On
    // the way fills the entry's USB speed text, USB device text, bridge
    // firmware version and status. drive is the entry's disk, open read/write;
    // the session keeps it for its own commands. A caller that holds the USB
    // topology already (the drive list, once for all its drives) passes it;
    // otherwise the USB devices are walked afresh.
    bool IsRightDevice(const std::shared_ptr<platform::StorageDevice>& drive, DeviceEntry& entry,
                       const platform::UsbTopology* topology = nullptr);

    // Finds the USB device of disk physicalNumber and sets the link text from
    // its USB version and the USB device text from its manufacturer string.
    // True when it is the product's (vendor 0x21C4, product 0x00C0 or 0x00C1).
    bool UsbSpeedText(int physicalNumber, const platform::UsbTopology* topology = nullptr);

    // The drive's own firmware version (IDENTIFY); at most 8 characters kept.
    void SetDriveFirmware(std::string_view version);
    std::string DriveFirmware() const;
    DriveSession& Session() { return session_; }

    // "USB1.0" ... "USB3.2" for a bcdUSB value; empty for any other.
    static const char* UsbVersionText(uint16_t bcdUsb);

  private:
    std::array<char, 10> driveFirmware_{};  // 8 characters, zero-filled
    std::string linkText_;
    std::string usbDeviceText_;
    DriveSession session_;
};

}  // namespace sealcore
