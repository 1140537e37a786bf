// The USB tree from /sys/bus/usb/devices: root hubs (usbN), devices (B-P.P),
// interfaces (B-P:C.I) and their drivers.
#include <algorithm>
#include <cctype>
#include <map>

#include "linux_scan.h"
#include "sysfs_block.h"

namespace fs = std::filesystem;

namespace platform::linux_scan {
namespace {

// Child port numbers are written at path index depth+1, so devices deeper than this are listed
// only as empty ports.
constexpr size_t kMaxDepth = 9;  // port path bytes after the controller byte

// One entry of the sysfs USB folder that is a device or hub, not an interface.
struct Node {
    std::string id;
    fs::path dir;
    bool hub = false;
    unsigned maxChild = 0;
};

std::string text(const fs::path& dir, const char* name) {
    auto s = sysfs::attr(dir / name);
    // A missing attribute reads as an empty string.
    return s ? *s : std::string();
}

uint16_t hex16(const fs::path& dir, const char* name) {
    // Missing or unparsable IDs read as 0.
    return static_cast<uint16_t>(sysfs::number(dir / name, 16).value_or(0));
}

// The driver that serves the device's mass-storage interface, else any.
std::string driverOf(const fs::path& devices, const std::string& id) {
    std::string any;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(devices, ec)) {
        const std::string name = e.path().filename().string();
        // Interface entries are named after their device followed by ':'.
        if (name.rfind(id + ":", 0) != 0) continue;
        fs::path link = fs::read_symlink(e.path() / "driver", ec);
        if (ec) {
            ec.clear();
            continue;
        }
        const std::string driver = link.filename().string();
        // uas wins at once. usb-storage replaces an earlier other driver; otherwise the first
        // driver found is kept.
        if (driver == "uas") return driver;
        if (driver == "usb-storage") any = driver;
        if (any.empty()) any = driver;
    }
    return any;
}

std::string descriptionFor(const std::string& driver, const std::string& product) {
    if (driver == "uas") return "USB Attached SCSI (UAS) Compatible Device";
    if (driver == "usb-storage") return "USB Mass Storage Device";
    return product.empty() ? "USB Device" : product;
}

class Builder {
  public:
    Builder(const linux_env::LinuxEnv& env, const std::vector<DiskInfo>& disks)
        : devices_(env.sysRoot / "bus" / "usb" / "devices"), disks_(disks) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(devices_, ec)) {
            const std::string id = e.path().filename().string();
            // Names with ':' are interfaces and are skipped here; driverOf reads them later.
            if (id.find(':') != std::string::npos) continue;
            Node n;
            n.id = id;
            n.dir = e.path();
            // Device class 09 marks a hub.
            n.hub = text(n.dir, "bDeviceClass") == "09";
            n.maxChild = static_cast<unsigned>(sysfs::number(n.dir / "maxchild").value_or(0));
            nodes_[id] = n;
        }
    }

    UsbTopology build() {
        std::vector<std::pair<unsigned, std::string>> roots;
        for (const auto& [id, node] : nodes_) {
            if (id.rfind("usb", 0) != 0) continue;
            const std::string digits = id.substr(3);
            // Only "usb" followed by digits is a root hub.
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;
            roots.emplace_back(static_cast<unsigned>(std::stoul(digits)), id);
        }
        // Sorting by parsed bus number puts usb2 before usb10, which the map's string order would
        // not.
        std::sort(roots.begin(), roots.end());
        for (const auto& [bus, id] : roots) {
            UsbController c;
            // Controller numbers are positions in bus order, not the bus numbers themselves.
            c.number = static_cast<int>(topology_.controllers.size());
            c.description = text(nodes_[id].dir, "product");
            if (c.description.empty()) c.description = "USB Host Controller";
            c.rootHub = static_cast<int>(topology_.hubs.size());
            topology_.controllers.push_back(c);

            UsbPortPath path;
            path.fill(0xFF);
            // The first path byte is the controller number plus one; 0xFF marks levels not
            // reached.
            path[0] = static_cast<uint8_t>(c.number + 1);
            // Root hub children are named bus-port, for example 1-3 for bus 1 port 3.
            addHub(nodes_[id], std::to_string(bus) + "-", c.number, path, 0, true);
        }
        return std::move(topology_);
    }

  private:
    // Adds a hub and, depth first in port order, what hangs below it.
    void addHub(const Node& node, const std::string& childPrefix, int controller,
                const UsbPortPath& path, int depth, bool root) {
        // From here on the hub is addressed by index, since recursive calls grow topology_.hubs
        // and could move it.
        const int index = static_cast<int>(topology_.hubs.size());
        UsbHub hub;
        hub.id = node.id;
        hub.root = root;
        hub.controller = controller;
        hub.portPath = path;
        hub.depth = depth;
        hub.description = root ? "USB Root Hub" : text(node.dir, "product");
        if (hub.description.empty()) hub.description = "Generic USB Hub";
        if (!root) {
            hub.vendorId = hex16(node.dir, "idVendor");
            hub.productId = hex16(node.dir, "idProduct");
        }
        topology_.hubs.push_back(hub);

        // Example: maxchild 4 with a child named 1-6 gives 6 ports, and the ports without a device
        // are recorded empty.
        unsigned ports = node.maxChild;
        for (const auto& [id, n] : nodes_) {  // a child on a port beyond maxchild still counts
            if (id.rfind(childPrefix, 0) != 0) continue;
            const std::string rest = id.substr(childPrefix.size());
            if (!rest.empty() && std::all_of(rest.begin(), rest.end(), ::isdigit))
                ports = std::max(ports, static_cast<unsigned>(std::stoul(rest)));
        }
        for (unsigned p = 1; p <= ports; ++p) {
            UsbPort port;
            port.number = p;
            const std::string childId = childPrefix + std::to_string(p);
            auto it = nodes_.find(childId);
            if (it != nodes_.end() && size_t(depth) < kMaxDepth) {
                UsbPortPath childPath = path;
                childPath[size_t(depth) + 1] = static_cast<uint8_t>(p);
                if (it->second.hub) {
                    port.holds = UsbPort::Holds::Hub;
                    // The nested hub gets exactly this index because it is the next one pushed.
                    // Its port is recorded before the recursion so that port order is kept.
                    port.index = static_cast<int>(topology_.hubs.size());
                    topology_.hubs[size_t(index)].ports.push_back(port);
                    // Children of a non-root hub are named after it with a dot, for example 1-3.2.
                    addHub(it->second, childId + ".", controller, childPath, depth + 1, false);
                    continue;
                }
                port.holds = UsbPort::Holds::Device;
                port.index = static_cast<int>(topology_.devices.size());
                topology_.devices.push_back(deviceOf(it->second, childPath, depth + 1, p, index));
            }
            // Empty ports and ports beyond the depth limit are still recorded, with holds and
            // index left at their defaults.
            topology_.hubs[size_t(index)].ports.push_back(port);
        }
    }

    UsbDevice deviceOf(const Node& node, const UsbPortPath& path, int depth, unsigned port,
                       int hub) {
        UsbDevice d;
        d.id = node.id;
        d.portPath = path;
        d.depth = depth;
        d.portNumber = port;
        d.hub = hub;
        d.vendorId = hex16(node.dir, "idVendor");
        d.productId = hex16(node.dir, "idProduct");
        d.bcdUsb = bcdOf(text(node.dir, "version"));
        const std::string speed = text(node.dir, "speed");
        d.speed = speedOf(speed);
        // Only the leading whole number is taken, so a speed of 1.5 gives 1.
        d.speedMbps = static_cast<uint32_t>(sysfs::number(node.dir / "speed").value_or(0));
        d.serial = text(node.dir, "serial");
        d.manufacturer = text(node.dir, "manufacturer");
        d.product = text(node.dir, "product");
        d.driver = driverOf(devices_, node.id);
        d.description = descriptionFor(d.driver, d.product);
        for (const auto& disk : disks_) {
            if (disk.usbDevice == node.id) d.disks.push_back(disk);
        }
        // The sort is stable, so disks with equal LUNs keep their input order.
        std::stable_sort(d.disks.begin(), d.disks.end(),
                         [](const DiskInfo& a, const DiskInfo& b) { return a.lun < b.lun; });
        return d;
    }

    fs::path devices_;
    // Held by reference, so the Builder must not outlive the caller's disk list; usb keeps it
    // within one call.
    const std::vector<DiskInfo>& disks_;
    std::map<std::string, Node> nodes_;
    UsbTopology topology_;
};

}  // namespace

uint16_t bcdOf(const std::string& version) {
    const size_t b = version.find_first_not_of(' ');
    if (b == std::string::npos) return 0;
    const std::string v = version.substr(b);
    const size_t dot = v.find('.');
    // Accepts one or two digits before the dot and exactly two after, so "2.00" becomes 0x200 and
    // "10.00" becomes 0x1000. Leading blanks are skipped; anything else gives 0.
    if (dot == std::string::npos || dot == 0 || dot > 2 || dot + 3 != v.size()) return 0;
    unsigned bcd = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i == dot) continue;
        if (!std::isdigit(static_cast<unsigned char>(v[i]))) return 0;
        // Each digit becomes one nibble, in reading order.
        bcd = bcd << 4 | unsigned(v[i] - '0');
    }
    return static_cast<uint16_t>(bcd);
}

UsbSpeed speedOf(const std::string& speed) {
    if (speed == "1.5") return UsbSpeed::Low;
    if (speed == "12") return UsbSpeed::Full;
    if (speed == "480") return UsbSpeed::High;
    if (speed == "5000") return UsbSpeed::Super;
    if (speed == "10000" || speed == "20000") return UsbSpeed::SuperPlus;
    return UsbSpeed::Unknown;
}

UsbTopology usb(const linux_env::LinuxEnv& env, const std::vector<DiskInfo>& disks) {
    return Builder(env, disks).build();
}

}  // namespace platform::linux_scan
