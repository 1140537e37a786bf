// USB topology enumerator of the device library and the encryption tool: every
// controller, hub and port, each connected device with its disks and volumes,
// and the eject of a device. One device list per process.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/enumeration.h"
#include "platform/storage.h"

namespace sealcore {

using UsbPortPath = platform::UsbPortPath;

// One volume of a device. root stands where the drive letter stood: the mount
// point ending with '/', empty when the volume is not mounted.
struct UsbVolumeNode {
    std::string root;
    uint32_t driveType = 0;     // 2 removable, 3 fixed, 5 CD-ROM
    int diskNumber = -1;        // -1 on a CD-ROM unit
    std::string interfacePath;  // the volume's device node
};

inline constexpr uint32_t kDriveRemovable = 2;
inline constexpr uint32_t kDriveFixed = 3;
inline constexpr uint32_t kDriveCdRom = 5;

// The Windows drive type a volume's medium stands for.
uint32_t DriveTypeOf(const platform::VolumeInfo& volume);

// USB_DEVICE_SPEED values.
inline constexpr uint32_t kUsbLowSpeed = 0;
inline constexpr uint32_t kUsbFullSpeed = 1;
inline constexpr uint32_t kUsbHighSpeed = 2;
inline constexpr uint32_t kUsbSuperSpeed = 3;

struct UsbDeviceNode {
    static constexpr size_t kMaxUnits = 4;
    static constexpr size_t kDescriptionChars = 29;  // a 30-unit field with its terminator
    static constexpr size_t kStringChars = 49;       // 100-byte UTF-16 fields
    static constexpr size_t kSerialChars = 32;       // 66-byte UTF-16 field

    uint32_t ordinal = 0;  // running number over empty ports and devices, from 1
    UsbPortPath portPath{};
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string driverKeyName;  // the system's id of the device ("2-1.3"); what eject takes
    std::string deviceDescription;
    std::string manufacturer;
    std::string product;
    std::string interfacePath;  // the disk (or other interface) it was found by
    std::array<int, kMaxUnits> diskNumbers{-1, -1, -1, -1};  // one per logical unit
    std::string deviceNode;
    uint32_t portNumber = 0;
    std::string hubPath;
    uint32_t speed = 0;  // USB_DEVICE_SPEED; SuperSpeed and faster are 3
    std::string serialNumber;
    uint16_t usbVersion = 0;             // bcdUSB
    uint8_t foundBy = 0;                 // 1 by a disk, 2 by another interface class
    std::vector<UsbVolumeNode> volumes;  // the first is the device's first volume
};

// Interface classes the enumerator can attach devices by.
enum class UsbInterfaceClass { Disk, CdRom };

class CEnumUSB {
  public:
    // Empties the process-wide list.
    CEnumUSB();
    virtual ~CEnumUSB();

    // Hooks called during a walk; each returns a cookie for the level below.
    virtual uintptr_t OnHostController(const std::string& description);
    virtual uintptr_t OnRootHub(const std::string& description, uintptr_t parent);
    virtual uintptr_t OnPort(uint32_t port, bool connected, const std::string* description,
                             uintptr_t parent);

    // Rebuilds the list: every device that has a disk, with its disks and
    // volumes. A failure is the system's, when it would not give its USB
    // devices (the list stays empty).
    platform::Status Enumerate(bool readStrings);
    // Empties the list and walks controllers, hubs and ports only.
    platform::Status EnumerateControllers(bool readStrings);
    // Keeps the devices that have an interface of the class (found-by 2).
    platform::Status EnumerateInterfaceClass(UsbInterfaceClass cls, bool readStrings);

    // Iteration by position; each call copies the node.
    static bool GetFirstDevice(size_t& position);
    static bool GetNextDevice(size_t& position, UsbDeviceNode& out);
    static bool GetFirstVolume(const UsbDeviceNode& node, size_t& position);
    static bool GetNextVolume(const UsbDeviceNode& node, size_t& position, UsbVolumeNode& out);
    static size_t GetDeviceCount();
    static size_t GetVolumeCount(const UsbDeviceNode& node);
    // The whole list as a copy.
    static std::vector<UsbDeviceNode> Devices();

    // Ejects the device; a failure says why the system kept it and pauses
    // 500 ms before it returns so that a retrying caller does not hammer the
    // system.
    static platform::Status EjectDevNode(const std::string& deviceNode, bool quiet);
    // Finds the device by its port path (all 10 bytes) when one is given, else
    // by its ordinal, and ejects it; ENODEV when the list holds no such device.
    static platform::Status EjectByDiskNumber(uint32_t ordinal, const UsbPortPath* portPath,
                                              bool quiet);
    // Finds the device whose volumes include root and ejects it; ENODEV when
    // none does.
    static platform::Status EjectByDriveLetter(const std::string& root, bool quiet);

    // Opens the device's drive: the disk of the logical unit, else its first volume.
    static std::unique_ptr<platform::StorageDevice> OpenByInterfacePath(
        uint32_t ordinal, int logicalUnit, const UsbPortPath* portPath);
    static std::unique_ptr<platform::StorageDevice> OpenByHubPort(uint32_t ordinal, int logicalUnit,
                                                                  const UsbPortPath* portPath);

    // The walks over a topology already read (what the three above do after
    // asking the platform for it).
    void EnumerateTopology(const platform::UsbTopology& topology, bool readStrings);

    // The pure pieces of a walk, for tests.
    static std::string ShortDescription(const std::string& text);
    // Puts a disk number into the unit slots: a unit 0-3 takes its own slot and
    // the number there moves to the first free slot. False when no slot is free.
    static bool PlaceDiskNumber(std::array<int, UsbDeviceNode::kMaxUnits>& slots, int unit,
                                int number);

  private:
    platform::Status walk(bool readStrings, bool attachDisks, const UsbInterfaceClass* cls);
    void walkTopology(const platform::UsbTopology& topology, bool readStrings, bool attachDisks,
                      const UsbInterfaceClass* cls);
    bool readStrings_ = false;
};

}  // namespace sealcore
