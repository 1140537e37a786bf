// Enumeration of simulated drives: one xHCI controller whose root hub has a
// port per drive number; behind each attached drive a USB device with its
// data disk (LUN 0) and CD-ROM unit (LUN 1), and the data volume while it is
// mounted. A drive made as a SATA or NVMe disk shows as a plain disk outside
// the USB tree, an NVMe drive behind a USB bridge as a USB disk without a
// CD-ROM unit; one made as the system disk holds the running system.
#include <algorithm>

#include "sim_backend.h"
#include "sim_scene.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

void speedOf(const drivesim::DriveInfo& d, UsbDevice& u) {
    if (d.bcdUsb < 0x0200) {
        u.speed = UsbSpeed::Full, u.speedMbps = 12;
    } else if (d.bcdUsb < 0x0300) {
        u.speed = UsbSpeed::High, u.speedMbps = 480;
    } else if (d.linkGeneration == '0') {
        u.speed = UsbSpeed::Super, u.speedMbps = 5000;
    } else {
        u.speed = UsbSpeed::SuperPlus, u.speedMbps = d.linkGeneration == '2' ? 20000 : 10000;
    }
}

std::vector<DiskInfo> disksOf(const drivesim::DriveInfo& d) {
    DiskInfo data;
    data.driveNumber = d.number;
    data.device = sim::diskDevice(d);
    data.sysName = d.name;
    const bool inside = d.insideComputer();
    data.bus = d.sata ? DiskBus::Ata : inside ? DiskBus::Nvme : DiskBus::Usb;
    data.lun = inside && d.nvme ? -1 : 0;
    data.sizeBytes = d.capacityBytes;
    data.vendor = d.sata ? "ATA" : inside ? "" : d.usbManufacturer;
    data.model = inside ? d.model : d.usbProduct;
    if (!inside) data.usbDevice = sim::usbDeviceId(d);
    data.holdsSystem = d.systemDisk;
    data.removable = d.removableMedium;
    // A locked data area shows no partitions; an open one shows its volume,
    // mounted unless a host holds it for exclusive use.
    if (!d.locked && d.fileSystem) {
        VolumeInfo v;
        v.device = sim::volumeDevice(d);
        v.fsType = *d.fileSystem;
        v.label = d.label;
        v.driveNumber = d.number;
        v.sizeBytes = d.capacityBytes - sim::kPartitionOffset;
        v.holdsSystem = d.systemDisk;
        if (d.removableMedium) v.medium = VolumeMedium::Removable;
        if (d.volume) {
            v.mountPoint = d.volume->mountPoint;
            v.sizeBytes = d.volume->sizeBytes;
            v.freeBytes = d.volume->freeBytes;
        }
        data.volumes.push_back(v);
    }

    DiskInfo cd;
    cd.device = sim::cdromDevice(d);
    cd.sysName = d.name + "-cdrom";
    cd.bus = DiskBus::Usb;
    cd.lun = 1;
    cd.removable = true;
    cd.cdrom = true;
    cd.sizeBytes = d.cdromBytes;
    cd.logicalSectorSize = 2048;
    cd.vendor = d.usbManufacturer;
    cd.model = d.usbProduct + " CD";
    cd.usbDevice = data.usbDevice;
    // The desktop mounts a CD-ROM area that holds a file system.
    if (d.cdVolume) {
        VolumeInfo v;
        v.device = sim::cdromDevice(d);
        v.mountPoint = d.cdVolume->mountPoint;
        v.fsType = d.cdVolume->fileSystem;
        v.label = d.cdVolume->label;
        v.medium = VolumeMedium::CdRom;
        v.bytesPerSector = cd.logicalSectorSize;
        v.sizeBytes = d.cdVolume->sizeBytes;
        cd.volumes.push_back(v);
    }
    return {data, cd};
}

class SimEnumeration final : public EnumerationBackend {
  public:
    explicit SimEnumeration(fs::path root) : root_(std::move(root)) {}

    Result<UsbTopology> usbTopology() override {
        std::vector<drivesim::DriveInfo> drives = attached();
        UsbTopology t;
        t.controllers.push_back(UsbController{0, "xHCI Host Controller", 0});
        UsbHub hub;
        hub.id = "usb1";
        hub.root = true;
        hub.controller = 0;
        hub.portPath.fill(0xFF);
        hub.portPath[0] = 1;
        hub.description = "USB Root Hub";
        int ports = 4;
        for (const auto& d : drives) ports = std::max(ports, d.number);
        for (int p = 1; p <= ports; ++p)
            hub.ports.push_back(UsbPort{uint32_t(p), UsbPort::Holds::Nothing, -1});
        for (const auto& d : drives) {
            if (d.insideComputer()) continue;
            UsbDevice u;
            u.id = sim::usbDeviceId(d);
            u.portPath.fill(0xFF);
            u.portPath[0] = 1;
            u.portPath[1] = uint8_t(d.number);
            u.depth = 1;
            u.portNumber = uint32_t(d.number);
            u.hub = 0;
            u.vendorId = d.vendorId;
            u.productId = d.productId;
            u.bcdUsb = d.bcdUsb;
            speedOf(d, u);
            u.serial = d.usbSerial;
            u.manufacturer = d.usbManufacturer;
            u.product = d.usbProduct;
            u.driver = "uas";
            u.description = "USB Attached SCSI (UAS) Mass Storage Device";
            u.disks = disksOf(d);
            if (!d.hasCdromUnit()) u.disks.pop_back();
            hub.ports[size_t(d.number - 1)].holds = UsbPort::Holds::Device;
            hub.ports[size_t(d.number - 1)].index = int(t.devices.size());
            t.devices.push_back(std::move(u));
        }
        t.hubs.push_back(std::move(hub));
        return Result<UsbTopology>::of(std::move(t));
    }

    Result<std::vector<DiskInfo>> disks() override {
        std::vector<DiskInfo> data, cds;
        for (const auto& d : attached(true)) {
            auto both = disksOf(d);
            data.push_back(both[0]);
            if (d.hasCdromUnit()) cds.push_back(both[1]);
        }
        data.insert(data.end(), cds.begin(), cds.end());
        return Result<std::vector<DiskInfo>>::of(std::move(data));
    }

    Result<std::vector<int>> systemDriveNumbers() override {
        std::vector<int> numbers;
        for (const auto& d : attached()) {
            if (d.systemDisk) numbers.push_back(d.number);
        }
        return Result<std::vector<int>>::of(std::move(numbers));
    }

    Status ejectUsbDevice(const std::string& id) override {
        for (auto& d : sim::loadScene(root_)) {
            if (!d.info.attached || d.info.insideComputer() || sim::usbDeviceId(d.info) != id) {
                continue;
            }
            return d.drive->detach() ? Status::success() : Status::failure(ENODEV, id + " is gone");
        }
        return Status::failure(ENOENT, "no simulated USB device " + id);
    }

  private:
    // Attached drives by drive number.
    // measureVolumes: tell each mounted volume's free space (walks its folder).
    std::vector<drivesim::DriveInfo> attached(bool measureVolumes = false) {
        std::vector<drivesim::DriveInfo> out;
        for (auto& info : sim::sceneInfo(root_, measureVolumes)) {
            if (info.attached) out.push_back(std::move(info));
        }
        std::sort(out.begin(), out.end(),
                  [](const auto& a, const auto& b) { return a.number < b.number; });
        return out;
    }

    fs::path root_;
};

}  // namespace

Result<std::unique_ptr<EnumerationBackend>> makeSimEnumeration(const std::filesystem::path& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        return Result<std::unique_ptr<EnumerationBackend>>::failure(
            ENOENT, "simulator root " + root.string() + " is not a folder");
    }
    return Result<std::unique_ptr<EnumerationBackend>>::of(std::make_unique<SimEnumeration>(root));
}

}  // namespace platform
