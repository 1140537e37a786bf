// Enumeration of attached storage: USB host controllers, hubs, ports and
// devices, the disks behind each device, their volumes, and the disks that
// hold the running system. One call gives a whole snapshot, so the device
// library fills its lists from it without further OS calls.
//
// Physical drive numbers: a stable small integer per disk, the same in every
// process while the disk stays attached. Linux: the kernel's naming index of
// sdX (sda 0, sdb 1, ..., sdaa 26); other disk kinds get ranges of their own
// (vdX 1000+, xvdX 2000+, nvmeCnN 3000 + 32*C + N-1, mmcblkN 5000+N). A CD-ROM
// unit has no drive number (-1).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bytes/export.h"
#include "platform/status.h"

namespace platform {

// How the system sees a volume's medium (the Windows drive type it stands for).
enum class VolumeMedium : uint8_t { Fixed, Removable, CdRom };

// A file system on a disk (a partition, or the whole disk).
struct VolumeInfo {
    std::string device;  // node holding the file system ("/dev/sdb1"); simulated: its name
    std::filesystem::path mountPoint;  // empty when not mounted
    std::string fsType;  // "exfat", "vfat", "ntfs", "iso9660", ...; empty when unknown
    std::string label;   // empty when none or unknown
    VolumeMedium medium = VolumeMedium::Fixed;
    int driveNumber = -1;           // the disk it lies on; -1 on a CD-ROM unit
    uint32_t bytesPerSector = 512;  // logical sector size of its disk
    uint64_t sizeBytes = 0;         // file-system size when mounted, else partition size
    uint64_t freeBytes = 0;         // available to the caller; 0 when not mounted
    bool holdsSystem = false;       // mounted at /, /boot or /usr, or in use as swap
};

enum class DiskBus : uint8_t { Usb, Ata, Nvme, Scsi, Virtio, Mmc, Other };

// A disk or CD-ROM unit.
struct DiskInfo {
    int driveNumber = -1;  // -1 for a CD-ROM unit
    std::string device;    // "/dev/sdb", "/dev/sr0"; simulated: its name
    std::string sysName;   // kernel name ("sdb"), stable within one snapshot
    DiskBus bus = DiskBus::Other;
    int lun = -1;            // SCSI logical unit; -1 when not known
    bool removable = false;  // removable medium
    bool cdrom = false;
    uint64_t sizeBytes = 0;
    uint32_t logicalSectorSize = 512;
    std::string vendor;  // INQUIRY vendor and product as the system reports them
    std::string model;
    std::string usbDevice;     // UsbDevice::id of the USB device it sits behind; empty when not USB
    bool holdsSystem = false;  // one of its volumes (or a volume built on it) holds the system
    std::vector<VolumeInfo> volumes;  // partitions in order, or the whole-disk file system
};

// Negotiated link speed.
enum class UsbSpeed : uint8_t { Unknown, Low, Full, High, Super, SuperPlus };

// Where a device sits: controller number + 1, then the port number at each hub
// level; unused bytes 0xFF.
using UsbPortPath = std::array<uint8_t, 10>;

// A connected USB device that is not a hub.
struct UsbDevice {
    std::string id;  // stable within a snapshot ("2-1.3"); what eject takes
    UsbPortPath portPath{};
    int depth = 0;            // hub levels below the controller (1 = on a root-hub port)
    uint32_t portNumber = 0;  // port on its hub
    int hub = -1;             // index into UsbTopology::hubs
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdUsb = 0;  // e.g. 0x0320
    UsbSpeed speed = UsbSpeed::Unknown;
    uint32_t speedMbps = 0;  // 1 (1.5), 12, 480, 5000, 10000, 20000
    std::string serial;      // string descriptors, UTF-8; empty when absent
    std::string manufacturer;
    std::string product;
    std::string driver;       // interface driver, e.g. "uas", "usb-storage"
    std::string description;  // the system's text for the device, e.g. "USB Mass Storage Device"
    std::vector<DiskInfo> disks;  // disks and CD-ROM units behind it, by LUN
};

// One port of a hub: empty, or holding a device or a further hub.
struct UsbPort {
    enum class Holds : uint8_t { Nothing, Device, Hub };
    uint32_t number = 0;  // from 1
    Holds holds = Holds::Nothing;
    int index = -1;  // into UsbTopology::devices or ::hubs
};

struct UsbHub {
    std::string id;  // "usb2" for a root hub, "2-1" for an external one
    bool root = false;
    int controller = -1;      // index into UsbTopology::controllers
    UsbPortPath portPath{};   // of the hub itself (a root hub: controller number + 1, rest 0xFF)
    int depth = 0;            // 0 for a root hub
    std::string description;  // "USB Root Hub" for a root hub, else its product text
    uint16_t vendorId = 0;    // 0 for a root hub
    uint16_t productId = 0;
    std::vector<UsbPort> ports;  // 1..number of ports, in order
};

struct UsbController {
    int number = 0;           // from 0, in bus order
    std::string description;  // e.g. "xHCI Host Controller"
    int rootHub = -1;         // index into UsbTopology::hubs
};

// The whole USB tree. Walk controllers, then each root hub's ports in order,
// descending into hubs as they come, to visit ports and devices in the order
// the system lists them.
struct UsbTopology {
    std::vector<UsbController> controllers;
    std::vector<UsbHub> hubs;
    std::vector<UsbDevice> devices;
};

// The PCIe link of the PCI device nearest above a disk (its controller's
// endpoint). Speeds are generations: 1 = 2.5 GT/s, 2 = 5, 3 = 8, 4 = 16,
// 5 = 32, 6 = 64; widths are lanes; 0 when unknown or the link is down.
struct PcieLink {
    uint8_t maxSpeed = 0;
    uint8_t maxWidth = 0;
    uint8_t currentSpeed = 0;
    uint8_t currentWidth = 0;
};

// Enumeration of one backend.
class EnumerationBackend {
  public:
    virtual ~EnumerationBackend() = default;
    // Controllers, hubs, ports and devices, each device with its disks and volumes.
    virtual Result<UsbTopology> usbTopology() = 0;
    // Every disk and CD-ROM unit, USB or not, with volumes, by drive number
    // (CD-ROM units last).
    virtual Result<std::vector<DiskInfo>> disks() = 0;
    // Drive numbers of the disks that hold the running system.
    virtual Result<std::vector<int>> systemDriveNumbers() = 0;
    // Detaches a USB device (UsbDevice::id) after unmounting its volumes; fails
    // with EBUSY, detaching nothing, when a volume is in use.
    virtual Status ejectUsbDevice(const std::string& id) = 0;
    // The link of a disk (DiskInfo::sysName); all zero when the disk or its
    // link is not found, and on backends without PCI devices.
    virtual PcieLink pcieLink(const std::string& sysName) {
        (void)sysName;
        return {};
    }
};

// The backend for this process's environment ($DRIVESIM_ROOT or Linux), read at each call.
OUR_PLATFORM_API std::unique_ptr<EnumerationBackend> makeEnumerationBackend();

// Shorthands through makeEnumerationBackend().
OUR_PLATFORM_API Result<UsbTopology> usbTopology();
OUR_PLATFORM_API Result<std::vector<DiskInfo>> listDisks();
OUR_PLATFORM_API Status ejectUsbDevice(const std::string& id);
OUR_PLATFORM_API PcieLink pcieLink(const std::string& sysName);

// The disk that holds the running system: the lowest drive number among them,
// or -1 when none is known.
OUR_PLATFORM_API int systemDriveNumber();
// Whether this disk holds the running system.
OUR_PLATFORM_API bool holdsRunningSystem(int driveNumber);

}  // namespace platform
