/*
 * Builds the list of accepted drives from the system's disks. Each USB disk is opened, and the
 * bridge's vendor-command object is asked whether it is the right device. The drive behind it is
 * then identified by IDENTIFY DEVICE over up to three routes, and it is kept only when its serial
 * number and firmware carry the product's prefixes. Each kept entry gets its vendor-command
 * object, its removable or fixed volumes and a system flag, and the caller's visitor sees it while
 * its disk is still open.
 */
#include "drive_table.h"

#include <cstring>
#include <map>

#include "device/discovery/disk_device_list.h"
#include "device/discovery/enum_usb.h"
#include "device/report/device_failure.h"
#include "device/report/trace_log.h"
#include "device/transport/drive_commands.h"
#include "device/wire/ata_commands.h"
#include "device/wire/controller_traits.h"
#include "device/wire/fixed_text.h"
#include "platform/enumeration.h"
#include "private_cmd_2320.h"

namespace sealcore {

namespace {

// IDENTIFY DEVICE answers 256 16-bit words, and parseIdentify reads words up to index 103 from
// this buffer.
constexpr size_t kIdentifySize = 512;

struct Identity {
    std::string firmware;
    std::string serial;
    std::string model;
    uint64_t sectors = 0;
    uint32_t smartEnabled = 0;
};

uint16_t word(const uint8_t* id, size_t index) {
    // Words are little-endian: the bytes 0x34 then 0x12 give 0x1234.
    return static_cast<uint16_t>(id[2 * index] | id[2 * index + 1] << 8);
}

Identity parseIdentify(const uint8_t* id) {
    Identity out;
    // Follows the ATA layout: the serial number is in words 10 to 19 (20 bytes), the firmware in
    // words 23 to 26 (8 bytes) and the model in words 27 to 46 (40 bytes).
    out.serial = TrimAtaString(id + 2 * 10, 20, true);
    out.firmware = TrimAtaString(id + 2 * 23, 8, true);
    out.model = TrimAtaString(id + 2 * 27, 40, true);
    // Words 100 to 103 hold the 48-bit sector count, low word first. The loop shifts in from the
    // high word down, so word 101 = 1 with the rest 0 gives 65536.
    for (size_t w = 103; w >= 100; --w) out.sectors = out.sectors << 16 | word(id, w);
    // Bit 0 of word 85 tells whether SMART is enabled.
    out.smartEnabled = word(id, 85) & 1;
    return out;
}

// IDENTIFY DEVICE by the bridge route, again, then by the direct ATA route.
bool identifySataDisk(platform::StorageDevice* disk, DeviceEntry& entry, Identity& out) {
    static const char* const kTry[] = {"first", "second", "third"};
    static const uint8_t kPath[] = {kPathSat, kPathSat, kPathAtaDirect};
    // entry.commandPath keeps the route tried last, so on success the entry records the route that
    // answered. After three failures it holds the direct ATA route, but the entry is then dropped.
    for (int t = 0; t < 3; ++t) {
        entry.commandPath = kPath[t];
        DriveHandle handle;
        handle.device = disk;
        handle.second = disk;
        handle.commandPath = entry.commandPath;
        handle.controllerCode = entry.controllerCode;
        uint8_t id[kIdentifySize] = {};
        if (IdentifyDevice(handle, id, 0, 0)) {
            TraceLog(kTraceDetail, "Physcialdrive%d Bus type = %d\n", entry.physicalNumber,
                     entry.commandPath);
            out = parseIdentify(id);
            return true;
        }
        TraceLog(kTraceError, "IdentifySataDisk %s %d error, errcode=%d, Bustype=%d\n", kTry[t],
                 entry.physicalNumber, disk->lastScsiResult().systemError, entry.commandPath);
    }
    return false;
}

DriveVolume volumeRecord(const std::string& root, const platform::VolumeInfo* facts) {
    DriveVolume v;
    v.root = root;
    if (!facts) return v;  // 512 bytes per sector, no sectors
    // A zero sector size is taken as 512, so the divisions below never divide by zero. For
    // example, 1,000,000,000 bytes gives 1,953,125 sectors, and any remainder is dropped.
    v.bytesPerSector = facts->bytesPerSector ? facts->bytesPerSector : 512;
    v.totalSectors = facts->sizeBytes / v.bytesPerSector;
    v.freeSectors = facts->freeBytes / v.bytesPerSector;
    v.systemVolume = facts->holdsSystem;
    v.fileSystem = FileSystemName(facts->fsType);
    return v;
}

}  // namespace

platform::Status LoadDiskInformation(std::vector<std::shared_ptr<DeviceEntry>>& accepted,
                                     const AcceptedDriveVisitor& whileOpen) {
    // The list is cleared first, so an enumeration failure returns an empty list rather than a
    // stale one.
    accepted.clear();
    TraceLog(kTraceProgress, "Get Disk information start..\n");
    TraceLog(kTraceProgress, "Enum device...\n");
    SystemDisks read;
    DiskDeviceList list;
    if (platform::Status listed = list.Enumerate(read); !listed) {
        return DeviceFailure(listed.error, "Enum device error: %s", listed.message.c_str());
    }

    size_t position = 0;
    DiskNode node;
    list.GetFirstDisk(position);
    while (list.GetNextDisk(position, node)) {
        // At most DeviceTable::kSlots drives are accepted; once that many are held, the loop stops
        // and the next disk is only traced.
        if (accepted.size() >= size_t(DeviceTable::kSlots)) {
            TraceLog(kTraceError, "More than %d drives: Physcialdrive%d and later are not listed\n",
                     DeviceTable::kSlots, node.physicalNumber);
            break;
        }
        // Only USB disks are candidates; the others (the system's own disks
        // among them) are not even opened.
        const platform::DiskInfo* facts = FindDisk(read.disks.value, node.physicalNumber);
        if (!facts || facts->bus != platform::DiskBus::Usb) continue;
        // Shared with the drive's session, which keeps it for its own commands.
        std::shared_ptr<platform::StorageDevice> disk = OpenPhysicalDrive(node.physicalNumber);
        if (!disk) continue;
        TraceLog(kTraceProgress, "Enum device find Physicaldrive%d\n", node.physicalNumber);

        auto entry = std::make_shared<DeviceEntry>();
        entry->physicalNumber = node.physicalNumber;
        entry->devicePath = node.portInterfacePath;
        entry->commandPath = kPathSat;

        TraceLog(kTraceProgress, "Physcialdrive%d is right device start...\n", node.physicalNumber);
        auto vendor = std::make_shared<CPrivateCMD2320>();
        // The USB enumeration is passed only when it produced a value; otherwise the vendor object
        // gets null.
        if (!vendor->IsRightDevice(disk, *entry, read.usb ? &read.usb.value : nullptr)) {
            TraceLog(kTraceProgress, "Physcialdrive%d is not right device end...\n",
                     node.physicalNumber);
            continue;
        }
        // valid and controllerCode are set before identification, whose handle needs the
        // controller code. An entry that then fails to identify is dropped.
        entry->valid = 1;
        entry->controllerCode = kControllerBridge2320;

        Identity id;
        if (!identifySataDisk(disk.get(), *entry, id)) continue;
        entry->firmwareVersion = id.firmware;
        entry->serialNumber = id.serial;
        entry->model = id.model;
        entry->sectorCount = id.sectors;
        entry->smartEnabled = id.smartEnabled;
        // The vendor object is given the drive's firmware text before the product check, but it is
        // attached to the entry only after that check passes.
        vendor->SetDriveFirmware(id.firmware);

        // A drive of the same bridge but another product is passed over; the
        // product's drives beside it are still listed.
        if (!HasProductPrefixes(entry->serialNumber, entry->firmwareVersion)) {
            TraceLog(kTraceError,
                     "Physcialdrive%d: serial number or firmware is not the product's; skipped\n",
                     node.physicalNumber);
            continue;
        }
        entry->vendorCommands = vendor;
        TraceLog(kTraceProgress, "Physcialdrive Type %d, Bustype %d.\n", entry->controllerCode,
                 entry->commandPath);

        size_t volPos = 0;
        DiskVolumeNode vol;
        while (DiskDeviceList::GetNextVolume(node, volPos, vol)) {
            // Volumes without a root, and those that are neither removable nor fixed, are not
            // listed.
            if (vol.root.empty()) continue;
            if (vol.driveType != kDriveRemovable && vol.driveType != kDriveFixed) continue;
            DriveVolume record = volumeRecord(vol.root, FindVolume(*facts, vol.interfacePath));
            const bool system = record.systemVolume;
            // addVolume refuses once the entry holds DeviceEntry::kMaxVolumes. The drive's
            // remaining volumes are then skipped, but the drive is still accepted.
            if (!entry->addVolume(std::move(record))) {
                TraceLog(kTraceError,
                         "Physcialdrive%d: more than %zu volumes; the rest not listed\n",
                         node.physicalNumber, DeviceEntry::kMaxVolumes);
                break;
            }
            if (system) entry->systemVolume = true;
        }
        // A volume of the disk that runs the system makes the whole drive the system's.
        if (facts->holdsSystem) entry->systemVolume = true;
        // The visitor is called before the entry is pushed, while disk is still held here, so it
        // can still send commands to the drive.
        if (whileOpen) whileOpen(*entry, *disk);
        accepted.push_back(std::move(entry));
    }

    // This pass only writes each accepted drive and its volumes to the trace.
    for (const auto& e : accepted) {
        TraceLog(kTraceDetail, "PhyDisk: %s %d %u %d\n", e->model.c_str(), e->physicalNumber,
                 e->valid, e->commandPath);
        for (const auto& v : e->volumes) {
            TraceLog(kTraceDetail, "LogDisk:%s,%s;", v.root.c_str(), v.fileSystem.c_str());
        }
        TraceLog(kTraceDetail, "\n");
    }
    TraceLog(kTraceProgress, "Get Disk information end..\n");
    return platform::Status::success();
}

}  // namespace sealcore
