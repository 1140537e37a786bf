/*
 * Builds the drive list and refreshes one listed drive. List enumerates through
 * LoadDiskInformation and reads each drive's health in its callback while the disk is open. It
 * pairs the results with the entries and tells the wrong-password counts each status. Refresh
 * reads health without an open disk, then sums volume space through ReadCapacity, using a lookup
 * over the platform's disk list. Both summing functions count each volume in its own sector size
 * and keep the last volume's size.
 */
#include "drive_list.h"

#include "device/bridge/drive_table.h"
#include "device/discovery/drive_volumes.h"
#include "device/report/device_failure.h"
#include "device/report/text_format.h"
#include "device/report/trace_log.h"
#include "device/smart/smart_attribute_table.h"
#include "platform/enumeration.h"

namespace sealcore {

namespace {

// Health for the list and the refresh: a table of their own, read and dropped;
// on the caller's open disk when it holds one.
DriveHealthFacts readHealth(const DeviceEntry& entry, const SmartDescriptionFile& descriptions,
                            platform::StorageDevice* openDisk = nullptr) {
    SmartAttributeTable table;
    DriveHealthFacts facts;
    facts.read = table.Load(SmartDrive::of(entry), descriptions, openDisk).ok();
    // Health and temperature are still copied from the table below, whether the read worked or
    // not.
    if (!facts.read) {
        // The list's message is made of the table's own record of the read.
        facts.errorMessage = FormatToString("Get Health information error, errcode = %d\n%s",
                                            table.lastError, table.errorText.c_str());
        TraceLog(kTraceError, "%s", facts.errorMessage.c_str());
    }
    facts.health = table.health;
    facts.temperature = table.temperature;
    return facts;
}

std::optional<VolumeSpace> spaceOf(const std::vector<platform::DiskInfo>& disks, int number,
                                   const std::string& root) {
    // nullopt when no volume of this disk number has that root.
    const std::optional<platform::VolumeInfo> v = VolumeAtRoot(disks, number, root);
    if (!v) return std::nullopt;
    VolumeSpace s;
    s.bytesPerSector = v->bytesPerSector;
    s.totalBytes = v->sizeBytes;
    s.freeBytes = v->freeBytes;
    return s;
}

}  // namespace

VolumeSums SumVolumes(const std::vector<DriveVolume>& volumes) {
    VolumeSums s;
    for (const DriveVolume& v : volumes) {
        // A volume reporting zero bytes per sector counts as 512; an empty volume list keeps the
        // default of 512 and zero sectors.
        s.sectorSize = v.bytesPerSector ? v.bytesPerSector : 512;
        s.totalSectors += v.totalSectors;
        s.freeSectors += v.freeSectors;
    }
    return s;
}

CapacityReading ReadCapacity(
    const std::vector<DriveVolume>& volumes, bool hasVolumeRoot,
    const std::function<std::optional<VolumeSpace>(const std::string&)>& space) {
    CapacityReading r;
    // With no volume root nothing is read: error is set, read stays false and the sums stay zero
    // with size 512.
    if (!hasVolumeRoot) {
        r.error = true;
        return r;
    }
    for (const DriveVolume& v : volumes) {
        const std::optional<VolumeSpace> s = space(v.root);
        // A failed volume sets error and clears read but the loop goes on, so read reflects only
        // the last volume: A ok then B failing gives read false, A failing then B ok gives read
        // true, and error is true in both.
        if (!s) {
            r.error = true;
            r.read = false;
            r.sums.sectorSize = 512;
            continue;
        }
        const uint32_t size = s->bytesPerSector ? s->bytesPerSector : 512;
        r.sums.sectorSize = size;
        // Integer division drops partial sectors: 1,000,000,000 bytes at 4096 per sector gives
        // 244,140 sectors.
        r.sums.totalSectors += s->totalBytes / size;
        r.sums.freeSectors += s->freeBytes / size;
        r.read = true;
    }
    return r;
}

std::vector<ListedDrive> DriveListOperation::List() const {
    std::vector<std::shared_ptr<DeviceEntry>> entries;
    // The health is read while the enumeration holds the drive open; the
    // description file is looked up once for all the drives.
    std::vector<DriveHealthFacts> health;
    const SmartDescriptionFile descriptions(SmartDescriptionPath(0));
    TraceFailure(LoadDiskInformation(
        entries, [&health, &descriptions](DeviceEntry& entry, platform::StorageDevice& disk) {
            health.push_back(readHealth(entry, descriptions, &disk));
        }));  // a failed enumeration lists nothing
    std::vector<ListedDrive> listed;
    for (size_t i = 0; i < entries.size(); ++i) {
        const DeviceEntry& entry = *entries[i];
        // Every listed drive answered its status to the list.
        counts_.statusRead(entry.serialNumber, entry.status());
        TraceLog(kTraceDetail, "PhyDisk: %s %d %u %d\n", entry.model.c_str(), entry.physicalNumber,
                 entry.valid, entry.commandPath);
        for (const DriveVolume& v : entry.volumes) {
            TraceLog(kTraceDetail, "LogDisk:%s,%s;", v.root.c_str(), v.fileSystem.c_str());
        }
        // health[i] belongs to entries[i] only because the callback pushes one result per accepted
        // entry, in enumeration order.
        listed.push_back({std::move(entries[i]), std::move(health[i])});
    }
    return listed;
}

DriveRefresh DriveListOperation::Refresh(const DeviceEntry& drive) const {
    DriveRefresh r;
    r.health = readHealth(drive, SmartDescriptionFile(SmartDescriptionPath(0)));
    const int number = drive.physicalNumber;
    auto disks = platform::listDisks();
    // False when the disk listing failed or this drive number has no first volume root.
    const bool hasRoot = disks && !FirstVolumeRoot(number, disks.value).empty();
    r.capacity = ReadCapacity(drive.volumes, hasRoot, [&](const std::string& root) {
        // The lambda captures disks by reference and runs only inside ReadCapacity, so disks is
        // still alive whenever it is called.
        return disks ? spaceOf(disks.value, number, root) : std::nullopt;
    });
    return r;
}

}  // namespace sealcore
