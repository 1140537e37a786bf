// getLocalDiskInfo and getRefreshDiskInfo: the drive list and the periodic
// refresh of one listed drive.
#include <optional>

#include "device_errors.h"
#include "device_result.h"
#include "device_utils.h"
#include "disk_magican.h"
#include "drive_report.h"
#include "drive_session.h"
#include "drive_table.h"
#include "platform/enumeration.h"
#include "smart_attribute_table.h"
#include "trace_log.h"

namespace {

// Health for the list and the refresh: a table of their own, read and dropped.
DriveHealthFacts readHealth(const DeviceEntry& entry) {
    SmartAttributeTable table;
    DriveHealthFacts facts;
    facts.read = table.Load(entry, 0);
    if (!facts.read) {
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
    for (const platform::DiskInfo& disk : disks) {
        if (disk.cdrom || disk.driveNumber != number) continue;
        for (const platform::VolumeInfo& v : disk.volumes) {
            if (v.mountPoint.empty()) continue;
            std::string mounted = v.mountPoint.string();
            if (mounted.back() != '/') mounted += '/';
            if (mounted != root) continue;
            VolumeSpace s;
            s.bytesPerSector = v.bytesPerSector;
            s.totalBytes = v.sizeBytes;
            s.freeBytes = v.freeBytes;
            return s;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string DiskMagican::getLocalDiskInfo() {
    BusyGuard busy(*this);
    TableLock lock(tableMutex_, table_wait::kDriveList);

    std::vector<std::shared_ptr<DeviceEntry>> entries;
    LoadDiskInformation(entries);  // a failed enumeration lists nothing
    installTable(entries);

    Json::Value list;  // null until a drive is appended
    const DeviceTable::Slots slots = table_.snapshot();
    for (int slot = 0; slot < DeviceTable::kSlots; ++slot) {
        const std::shared_ptr<DeviceEntry>& entry = slots[size_t(slot)];
        if (!entry) continue;
        TraceLog(kTraceDetail, "PhyDisk: %s %d %u %d\n", entry->model.c_str(),
                 entry->physicalNumber, entry->valid, entry->commandPath);
        for (const DriveVolume& v : entry->volumes) {
            TraceLog(kTraceDetail, "LogDisk:%s,%s;", v.root.c_str(), v.fileSystem.c_str());
        }
        // The volume label is left as it is: a list read does not change the
        // drive; renaming and formatting set the label.
        const DriveHealthFacts health = readHealth(*entry);
        list.append(DriveListObject(*entry, slot, health));
    }
    return StyledJson(list);
}

std::string DiskMagican::getRefreshDiskInfo(int physicalNumber) {
    std::shared_ptr<DeviceEntry> entry;
    int slot = -1;
    Json::Value refresh;
    {
        TableLock lock(tableMutex_, table_wait::kRefresh);
        slot = table_.findByNumber(physicalNumber);
        entry = table_.at(slot);
        if (entry) {
            const DriveHealthFacts health = readHealth(*entry);
            auto disks = platform::listDisks();
            const bool hasRoot =
                disks && !DriveSession::FindVolumeRoot(physicalNumber, disks.value).empty();
            const CapacityReading capacity =
                ReadCapacity(entry->volumes, hasRoot, [&](const std::string& root) {
                    return disks ? spaceOf(disks.value, physicalNumber, root) : std::nullopt;
                });
            if (health.read || capacity.read) {
                refresh = DriveRefreshObject(*entry, slot, health, capacity);
            }
        }
    }
    if (refresh.isNull()) return ErrorCodeResult(kHealthReadFailed);
    Json::Value root(Json::objectValue);
    root["data"].append(refresh);
    root["ErrorCode"] = int(kDeviceOk);
    return StyledJson(root);
}
