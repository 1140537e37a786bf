// Which of the computer's drives the tool lists: the scan behind the device list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/enumeration.h"

namespace vaultora {

inline constexpr uint16_t kToolVendorId = 0x21C4;
inline constexpr uint16_t kFirstEditionProductId = 0x00C0;   // Astera
inline constexpr uint16_t kSecondEditionProductId = 0x00C1;  // Corvi

// One drive as the scan found it.
struct ScannedDrive {
    int driveNumber = -1;
    uint16_t productId = 0;
    std::string usbSerial;
    std::string model;
    uint64_t sectorCount = 0;
    std::filesystem::path dataMount;   // the data volume's mount point; empty when none
    std::filesystem::path cdromMount;  // the CD-ROM area's (the tool image); empty when none

    // 1 for the second edition, 0 for the first.
    int ModelType() const { return productId == kSecondEditionProductId ? 1 : 0; }
};

class DriveScan {
  public:
    virtual ~DriveScan() = default;
    // Runs on a worker thread; the drives in the order the system lists them.
    virtual std::vector<ScannedDrive> Scan() = 0;
};

// The product's USB disks (vendor 0x21C4, product 0x00C0 or 0x00C1) from the
// platform's enumeration, without talking to the drives.
class UsbDriveScan : public DriveScan {
  public:
    std::vector<ScannedDrive> Scan() override;
};

// The product's disks of a topology snapshot, in its device order.
std::vector<ScannedDrive> ToolDrivesOf(const platform::UsbTopology& topology);

}  // namespace vaultora
