/*
 * Walks the platform's USB topology into one process-wide list of device nodes and answers lookups
 * on it. Walker descends from each described host controller through its root hub and nested hubs.
 * On the way it calls the overridable OnHostController, OnRootHub and OnPort hooks, each with the
 * value its parent's hook returned, and it numbers each device and empty port. Afterwards it
 * attaches disk numbers and volumes, or one disk of an interface class, and drops devices that
 * found none. The finished list replaces the shared one under gListMutex. Readers copy it under
 * the same lock, so ejects and opens work from a snapshot.
 */
#include "enum_usb.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "device/transport/device_sleep.h"
#include "device/transport/scsi_pass_through.h"
#include "drive_volumes.h"

namespace sealcore {

namespace {

// The process-wide list; enumerations build a new list and swap it in.
std::mutex gListMutex;
// Emptied by every constructor and at the start of every walk, so it holds a walk's result only
// until the next walk begins.
std::vector<UsbDeviceNode> gDevices;

void replaceList(std::vector<UsbDeviceNode> devices) {
    std::lock_guard<std::mutex> lock(gListMutex);
    // The swap happens under the lock, so a reader holding the lock sees either the old list whole
    // or the new one whole.
    gDevices.swap(devices);
}

// The first n code points of a UTF-8 text.
std::string firstChars(const std::string& text, size_t n) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A byte not of the form 10xxxxxx starts a code point, and the cut falls just before the
        // (n+1)th start: "héllo" with n 2 gives "hé". A text of n or fewer code points comes back
        // whole.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == n) return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

size_t charCount(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

uint32_t speedCode(const platform::UsbDevice& d) {
    switch (d.speed) {
        case platform::UsbSpeed::Low:
            return kUsbLowSpeed;
        case platform::UsbSpeed::Full:
            return kUsbFullSpeed;
        case platform::UsbSpeed::High:
            return kUsbHighSpeed;
        // Super and SuperPlus share one code; any speed without a case of its own falls to low
        // speed.
        case platform::UsbSpeed::Super:
        case platform::UsbSpeed::SuperPlus:
            return kUsbSuperSpeed;
        default:
            return kUsbLowSpeed;
    }
}

struct Walker {
    Walker(CEnumUSB& h, const platform::UsbTopology& t, bool strings)
        : hooks(h), topo(t), readStrings(strings) {}
    CEnumUSB& hooks;
    const platform::UsbTopology& topo;
    bool readStrings;
    uint32_t ordinal = 0;
    std::vector<UsbDeviceNode> nodes;
    // Runs parallel to nodes: entry i is the index in topo.devices of nodes[i], which the attach
    // passes use after the walk.
    std::vector<int> nodeDevice;  // topology device index per node

    void hub(int hubIndex, uintptr_t parent) {
        // An index outside the hub list is passed over, so a bad link in the topology ends only
        // that branch.
        if (hubIndex < 0 || size_t(hubIndex) >= topo.hubs.size()) return;
        const platform::UsbHub& h = topo.hubs[size_t(hubIndex)];
        // The hook's answer becomes the parent of every port and nested hub beneath this hub; a
        // hub with no description is reported as "USB Root Hub".
        const uintptr_t cookie =
            hooks.OnRootHub(h.description.empty() ? "USB Root Hub" : h.description, parent);
        for (const platform::UsbPort& port : h.ports) {
            switch (port.holds) {
                case platform::UsbPort::Holds::Hub:
                    hub(port.index, cookie);
                    break;
                case platform::UsbPort::Holds::Device:
                    if (port.index >= 0 && size_t(port.index) < topo.devices.size()) {
                        device(port.index, port.number, h, cookie);
                        break;
                    }
                    // A device port whose index lies outside the device list is reported as an
                    // empty port, like any other kind of port.
                    [[fallthrough]];
                default:
                    hooks.OnPort(port.number, false, nullptr, cookie);
                    // Empty ports take an ordinal too, so ordinals count ports visited rather than
                    // devices: an empty port followed by a device gives the device ordinal 2.
                    ++ordinal;
                    break;
            }
        }
    }

    void device(int index, uint32_t portNumber, const platform::UsbHub& h, uintptr_t parent) {
        const platform::UsbDevice& d = topo.devices[size_t(index)];
        UsbDeviceNode n;
        n.ordinal = ++ordinal;
        n.portPath = d.portPath;
        n.vendorId = d.vendorId;
        n.productId = d.productId;
        n.usbVersion = d.bcdUsb;
        n.driverKeyName = d.id;
        n.deviceNode = d.id;
        n.deviceDescription = CEnumUSB::ShortDescription(d.description);
        // Without readStrings, manufacturer, product and serial stay empty; each one that is kept
        // is cut to its code-point limit.
        if (readStrings) {
            n.manufacturer = firstChars(d.manufacturer, UsbDeviceNode::kStringChars);
            n.product = firstChars(d.product, UsbDeviceNode::kStringChars);
            n.serialNumber = firstChars(d.serial, UsbDeviceNode::kSerialChars);
        }
        n.portNumber = portNumber;
        n.hubPath = h.id;
        n.speed = speedCode(d);
        hooks.OnPort(portNumber, true, &n.deviceDescription, parent);
        nodes.push_back(std::move(n));
        nodeDevice.push_back(index);
    }

    void controllers() {
        for (const platform::UsbController& c : topo.controllers) {
            if (c.description.empty()) continue;  // as when the class description cannot be read
            const uintptr_t cookie = hooks.OnHostController(c.description);
            hub(c.rootHub, cookie);
        }
    }

    void attachDisks() {
        for (size_t i = 0; i < nodes.size(); ++i) {
            UsbDeviceNode& n = nodes[i];
            const platform::UsbDevice& d = topo.devices[size_t(nodeDevice[i])];
            // First pass: every numbered, non-CD-ROM disk of the device fills a unit slot. The
            // volume pass below needs the slots complete, so the two passes stay apart.
            for (const platform::DiskInfo& disk : d.disks) {
                if (disk.cdrom) continue;
                // A disk without a number is passed over; the others still count.
                if (disk.driveNumber < 0) continue;
                n.interfacePath = disk.device;
                // foundBy 1 keeps the node through dropUnfound, which removes nodes still at 0.
                n.foundBy = 1;
                CEnumUSB::PlaceDiskNumber(n.diskNumbers, disk.lun, disk.driveNumber);
            }
        }
        for (size_t i = 0; i < nodes.size(); ++i) {
            UsbDeviceNode& n = nodes[i];
            const platform::UsbDevice& d = topo.devices[size_t(nodeDevice[i])];
            for (const platform::DiskInfo& disk : d.disks) {
                for (const platform::VolumeInfo& v : disk.volumes) {
                    // CD-ROM volumes are kept whatever their number and carry disk number -1; any
                    // other volume is kept only when its drive number is in one of the device's
                    // slots.
                    const bool cd = disk.cdrom || v.medium == platform::VolumeMedium::CdRom;
                    if (!cd && std::find(n.diskNumbers.begin(), n.diskNumbers.end(),
                                         v.driveNumber) == n.diskNumbers.end()) {
                        continue;
                    }
                    UsbVolumeNode vol;
                    vol.root = VolumeRoot(v.mountPoint);
                    vol.driveType = cd ? kDriveCdRom : DriveTypeOf(v);
                    vol.diskNumber = cd ? -1 : v.driveNumber;
                    vol.interfacePath = v.device;
                    n.volumes.push_back(std::move(vol));
                }
            }
        }
    }

    void attachClass(UsbInterfaceClass cls) {
        for (size_t i = 0; i < nodes.size(); ++i) {
            const platform::UsbDevice& d = topo.devices[size_t(nodeDevice[i])];
            for (const platform::DiskInfo& disk : d.disks) {
                // The first disk of the matching kind (CD-ROM for that class, a non-CD-ROM disk
                // otherwise) sets the interface path and marks the node with foundBy 2.
                const bool match = cls == UsbInterfaceClass::CdRom ? disk.cdrom : !disk.cdrom;
                if (!match) continue;
                nodes[i].interfacePath = disk.device;
                nodes[i].foundBy = 2;
                break;
            }
        }
    }

    // Removes the nodes no attach pass marked; when neither disks nor a class were asked for, this
    // is not run and every walked device stays.
    void dropUnfound() {
        nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                                   [](const UsbDeviceNode& n) { return n.foundBy == 0; }),
                    nodes.end());
    }
};

std::vector<UsbDeviceNode> snapshot() {
    std::lock_guard<std::mutex> lock(gListMutex);
    // Returns a copy, so callers keep working on it after the lock is released, even while a walk
    // replaces the list.
    return gDevices;
}

}  // namespace

uint32_t DriveTypeOf(const platform::VolumeInfo& v) {
    // Any medium other than CD-ROM or removable counts as fixed.
    switch (v.medium) {
        case platform::VolumeMedium::CdRom:
            return kDriveCdRom;
        case platform::VolumeMedium::Removable:
            return kDriveRemovable;
        default:
            return kDriveFixed;
    }
}

CEnumUSB::CEnumUSB() {
    // Every new enumerator empties the process-wide list, and later reads through any object see
    // it empty until a walk refills it.
    replaceList({});
}
CEnumUSB::~CEnumUSB() = default;

// The default hooks do nothing and answer 0, so every parent value passed down is 0 unless a
// derived class overrides them.
uintptr_t CEnumUSB::OnHostController(const std::string&) {
    return 0;
}
uintptr_t CEnumUSB::OnRootHub(const std::string&, uintptr_t) {
    return 0;
}
uintptr_t CEnumUSB::OnPort(uint32_t, bool, const std::string*, uintptr_t) {
    return 0;
}

platform::Status CEnumUSB::walk(bool readStrings, bool attachDisks, const UsbInterfaceClass* cls) {
    // The list is emptied before the topology is read, so a failed read leaves it empty and
    // returns the platform's status.
    replaceList({});
    auto topo = platform::usbTopology();
    if (!topo) return topo.status;
    walkTopology(topo.value, readStrings, attachDisks, cls);
    return platform::Status::success();
}

void CEnumUSB::walkTopology(const platform::UsbTopology& topology, bool readStrings,
                            bool attachDisks, const UsbInterfaceClass* cls) {
    readStrings_ = readStrings;
    replaceList({});
    Walker w(*this, topology, readStrings);
    w.controllers();
    // Attaching disks takes precedence over a class; with neither asked for, the nodes stay as
    // walked.
    if (!w.nodes.empty()) {
        if (attachDisks) {
            w.attachDisks();
            w.dropUnfound();
        } else if (cls) {
            w.attachClass(*cls);
            w.dropUnfound();
        }
    }
    replaceList(std::move(w.nodes));
}

void CEnumUSB::EnumerateTopology(const platform::UsbTopology& topology, bool readStrings) {
    walkTopology(topology, readStrings, true, nullptr);
}

platform::Status CEnumUSB::Enumerate(bool readStrings) {
    return walk(readStrings, true, nullptr);
}
platform::Status CEnumUSB::EnumerateControllers(bool readStrings) {
    return walk(readStrings, false, nullptr);
}
platform::Status CEnumUSB::EnumerateInterfaceClass(UsbInterfaceClass cls, bool readStrings) {
    return walk(readStrings, false, &cls);
}

bool CEnumUSB::GetFirstDevice(size_t& position) {
    position = 0;
    // Only reports whether the list holds a device. GetNextDevice then copies one device per call
    // under the lock, so a walk between calls can change what position points at.
    return GetDeviceCount() > 0;
}

bool CEnumUSB::GetNextDevice(size_t& position, UsbDeviceNode& out) {
    std::lock_guard<std::mutex> lock(gListMutex);
    if (position >= gDevices.size()) return false;
    out = gDevices[position++];
    return true;
}

bool CEnumUSB::GetFirstVolume(const UsbDeviceNode& node, size_t& position) {
    position = 0;
    return !node.volumes.empty();
}

bool CEnumUSB::GetNextVolume(const UsbDeviceNode& node, size_t& position, UsbVolumeNode& out) {
    if (position >= node.volumes.size()) return false;
    out = node.volumes[position++];
    return true;
}

size_t CEnumUSB::GetDeviceCount() {
    std::lock_guard<std::mutex> lock(gListMutex);
    return gDevices.size();
}

size_t CEnumUSB::GetVolumeCount(const UsbDeviceNode& node) {
    return node.volumes.size();
}

std::vector<UsbDeviceNode> CEnumUSB::Devices() {
    return snapshot();
}

platform::Status CEnumUSB::EjectDevNode(const std::string& deviceNode, bool) {
    platform::Status ejected = deviceNode.empty()
                                   ? platform::Status::failure(ENODEV, "no USB device named")
                                   : platform::ejectUsbDevice(deviceNode);
    // A failed eject waits 500 ms before its status is returned.
    if (!ejected) DeviceSleep(std::chrono::milliseconds(500));
    return ejected;
}

platform::Status CEnumUSB::EjectByDiskNumber(uint32_t ordinal, const UsbPortPath* portPath,
                                             bool quiet) {
    for (const UsbDeviceNode& n : snapshot()) {
        // When a port path is given it is matched instead of the ordinal, and the first matching
        // node is ejected.
        const bool match = portPath ? n.portPath == *portPath : n.ordinal == ordinal;
        if (match) return EjectDevNode(n.deviceNode, quiet);
    }
    return platform::Status::failure(ENODEV, portPath ? "no USB device at that port"
                                                      : "no USB device " + std::to_string(ordinal));
}

platform::Status CEnumUSB::EjectByDriveLetter(const std::string& root, bool quiet) {
    for (const UsbDeviceNode& n : snapshot()) {
        for (const UsbVolumeNode& v : n.volumes) {
            // Roots are compared as exact text, so "/media/x" does not match a stored "/media/x/";
            // an empty root matches nothing.
            if (!root.empty() && v.root == root) return EjectDevNode(n.deviceNode, quiet);
        }
    }
    return platform::Status::failure(ENODEV, "no USB device holds the volume at " + root);
}

std::unique_ptr<platform::StorageDevice> CEnumUSB::OpenByInterfacePath(
    uint32_t ordinal, int logicalUnit, const UsbPortPath* portPath) {
    for (const UsbDeviceNode& n : snapshot()) {
        const bool match = portPath ? n.portPath == *portPath : n.ordinal == ordinal;
        if (!match) continue;
        // A logical unit inside the slots that holds a disk number opens that disk. Otherwise the
        // first volume is opened by its root when it is mounted, and otherwise the answer is null.
        // Only the first matching node is tried.
        if (logicalUnit >= 0 && size_t(logicalUnit) < UsbDeviceNode::kMaxUnits &&
            n.diskNumbers[size_t(logicalUnit)] >= 0) {
            return OpenPhysicalDrive(n.diskNumbers[size_t(logicalUnit)]);
        }
        if (!n.volumes.empty() && !n.volumes.front().root.empty()) {
            return OpenVolumeByRoot(n.volumes.front().root);
        }
        return nullptr;
    }
    return nullptr;
}

// A hub port cannot be opened as a device here; the device is reached
// through its disk as in OpenByInterfacePath.
std::unique_ptr<platform::StorageDevice> CEnumUSB::OpenByHubPort(uint32_t ordinal, int logicalUnit,
                                                                 const UsbPortPath* portPath) {
    return OpenByInterfacePath(ordinal, logicalUnit, portPath);
}

std::string CEnumUSB::ShortDescription(const std::string& text) {
    // Texts within kDescriptionChars code points come back whole; longer ones are cut to 26 code
    // points followed by "...".
    if (charCount(text) <= UsbDeviceNode::kDescriptionChars) return text;
    return firstChars(text, 26) + "...";
}

bool CEnumUSB::PlaceDiskNumber(std::array<int, UsbDeviceNode::kMaxUnits>& slots, int unit,
                               int number) {
    // A negative slot is free; firstFree answers the lowest such index, or -1 when every slot
    // holds a number.
    auto firstFree = [&]() -> int {
        for (size_t i = 0; i < slots.size(); ++i) {
            if (slots[i] < 0) return static_cast<int>(i);
        }
        return -1;
    };
    // A unit in range takes its own slot and moves any number already there to the first free
    // slot: slots [5,-1,..] with unit 0 and number 7 become [7,5,..]. A unit out of range, such as
    // -1, takes the first free slot.
    if (unit >= 0 && size_t(unit) < slots.size()) {
        int& slot = slots[size_t(unit)];
        if (slot >= 0) {
            const int free = firstFree();
            if (free < 0) return false;  // every slot taken: the newcomer is ignored
            slots[size_t(free)] = slot;
        }
        slot = number;
        return true;
    }
    const int free = firstFree();
    if (free < 0) return false;  // a fifth unit is not written past the slots
    slots[size_t(free)] = number;
    return true;
}

}  // namespace sealcore
