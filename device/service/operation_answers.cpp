// The service object's drive operations: each takes what the object keeps
// (the selected drive, the table lock, the busy flag, its tasks), runs its
// operation object from operations/ and turns the result into the answer.
#include <json/reader.h>

#include <exception>
#include <memory>

#include "backup_run.h"
#include "bytes/secret.h"
#include "device_errors.h"
#include "device_result.h"
#include "disk_magican.h"
#include "drive_list.h"
#include "drive_report.h"
#include "drive_status.h"
#include "eject.h"
#include "erase.h"
#include "firmware_update.h"
#include "format_disk.h"
#include "migration.h"
#include "rename.h"
#include "smart_info.h"
#include "smart_report.h"
#include "speed_test.h"
#include "surface_scan.h"
#include "system_info.h"
#include "system_info_answer.h"
#include "text_format.h"
#include "tool_start.h"
#include "trace_log.h"

std::string DiskMagican::getLocalDiskInfo() {
    BusyGuard busy(*this);
    TableLock lock(tableMutex_, table_wait::kDriveList);

    const std::vector<ListedDrive> listed = DriveListOperation().List();
    std::vector<std::shared_ptr<DeviceEntry>> entries;
    for (const ListedDrive& d : listed) entries.push_back(d.entry);
    installTable(entries);

    Json::Value list;  // null until a drive is appended
    for (size_t slot = 0; slot < listed.size(); ++slot)
        list.append(DriveListObject(*listed[slot].entry, int(slot), listed[slot].health));
    return StyledJson(list);
}

std::string DiskMagican::getRefreshDiskInfo(int physicalNumber) {
    Json::Value refresh;
    {
        TableLock lock(tableMutex_, table_wait::kRefresh);
        const int slot = table_.findByNumber(physicalNumber);
        if (auto entry = table_.at(slot)) {
            const DriveRefresh r = DriveListOperation().Refresh(*entry);
            if (r.health.read || r.capacity.read)
                refresh = DriveRefreshObject(*entry, slot, r.health, r.capacity);
        }
    }
    if (refresh.isNull()) return ErrorCodeResult(kHealthReadFailed);
    Json::Value root(Json::objectValue);
    root["data"].append(refresh);
    root["ErrorCode"] = int(kDeviceOk);
    return StyledJson(root);
}

std::string DiskMagican::removeUsbDisk(int physicalNumber) {
    const std::optional<int> code = EjectOperation().Run(physicalNumber);
    return code ? ErrorCodeResult(*code) : NullResult();
}

std::string DiskMagican::getSmartInfo(int languageId) {
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);
    BusyGuard busy(*this);
    const auto table = SmartInfoOperation().Read(*entry, languageId);
    if (!table) return ErrorCodeResult(kHealthReadFailed);
    return StyledJson(SmartTableJson(*table, kSmartModeAll));
}

std::string DiskMagican::getSmartLogInfo(int mode, int languageId) {
    if (!selectedEntry()) return ErrorCodeResult(kNoDriveSelected);
    TableLock lock(tableMutex_, table_wait::kSmartLog);
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);

    std::shared_ptr<SmartAttributeTable> table;
    if (!entry->health()) {
        BusyGuard busy(*this);  // the first read is getSmartInfo's
        table = SmartInfoOperation().Read(*entry, languageId);
    } else {
        table = SmartInfoOperation().Reload(*entry, languageId);
    }
    if (!table) return ErrorCodeResult(kHealthReadFailed);
    return StyledJson(SmartTableJson(*table, mode));
}

std::string DiskMagican::getDiskStatus() {
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);
    const DriveStatusResult r = DriveStatusOperation(session_).Run(*entry);
    if (r.code != kDeviceOk) return ErrorCodeResult(r.code);
    return StyledJson(DiskStatusObject(r.status));
}

std::string DiskMagican::loginDisk(std::string password) {
    auto entry = selectedEntry();
    if (!entry) {
        bytes::wipe(password.data(), password.size());
        return ErrorCodeResult(kNoDriveSelected);
    }
    TableLock lock(tableMutex_, table_wait::kLogin);
    const UnlockResult r = UnlockOperation(wrongPasswords_).Run(*entry, password);
    if (r.code == kDeviceOk) setTargetVolumeRoot(r.volumeRoot);
    return ErrorCodeResult(r.code);
}

std::string DiskMagican::modifyDevName(std::string name) {
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);
    return ErrorCodeResult(RenameOperation().Run(*entry, name));
}

std::string DiskMagican::openVaultora(std::string) {
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);
    return ErrorCodeResult(ToolStartOperation().Run(entry->physicalNumber));
}

std::string DiskMagican::eraseDisk(int mode, ProgressCallback progress) {
    BusyGuard busy(*this);
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);
    TableLock lock(tableMutex_, table_wait::kErase);
    return ErrorCodeResult(EraseTask(FromProgressCallback(std::move(progress))).Run(entry, mode));
}

std::string DiskMagican::getSystemInfo(int) {
    auto entry = selectedEntry();
    BusyGuard busy(*this);
    return StyledJson(SystemInfoTree(SystemInfoOperation().Run(entry.get())));
}

std::string DiskMagican::autoBackupFiles(std::string backupRunList, SyncProgressCallback progress) {
    Json::Value list;
    {
        Json::CharReaderBuilder builder;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        try {
            // The reader throws, rather than fails, on nesting past its depth limit.
            if (!reader->parse(backupRunList.data(), backupRunList.data() + backupRunList.size(),
                               &list, &errors))
                list = Json::Value();
        } catch (const std::exception&) {
            list = Json::Value();
        }
    }
    if (!list.isArray()) return StyledJson(list);

    backupRunning_ = true;
    try {
        BackupRunOperation(backupRunning_).Run(list, FromSyncCallback(std::move(progress)));
    } catch (const std::exception& e) {
        // The list goes back with the outcomes reached so far.
        TraceLog(kTraceError, "autoBackupFiles: %s\n", e.what());
    }
    backupRunning_ = false;
    return StyledJson(list);
}

std::string DiskMagican::diskScan(int mode, ScanProgressCallback progress) {
    // Armed before the busy flag goes up: a stop() from the moment the caller
    // can see the scan running is kept.
    SurfaceScanOperation scan(scanTask_);
    BusyGuard busy(*this);
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);

    const SurfaceScanResult r = scan.Run(
        mode, *entry, [&] { return currentVolumeRoot(*entry); },
        [&] { return drivePresence(*entry); }, FromScanCallback(std::move(progress)));

    Json::Value root(Json::objectValue);
    root["ErrorCode"] = r.code;
    root["BadInfo"] = Json::UInt64(r.badCount);
    if (mode == 0) {
        root["Scaned"] = "1 GB";
        root["Optimed"] = 0;
        root["StatusResult"] = r.badCount > 0 ? 1 : 0;
    } else {
        root["Scaned"] = FormatToString("%.02f GB", double(entry->sectorCount) / 1024 / 2048);
        root["Optimed"] = Json::UInt64(r.badCount);
        root["StatusResult"] = int32_t(r.attribute161) <= 0 ? 1 : 0;
    }
    return StyledJson(root);
}

std::string DiskMagican::updateFw(std::string packagePath, ProgressCallback progress) {
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);
    BusyGuard busy(*this);
    return ErrorCodeResult(FirmwareUpdateOperation(FromProgressCallback(std::move(progress)))
                               .Run(*entry, packagePath));
}

std::string DiskMagican::migrateDisk(int sourceNumber, int targetNumber,
                                     ProgressCallback progress) {
    MigrationOperation migration(migrationTask_);  // a stop() from here on is kept
    auto source = table_.at(table_.findByNumber(sourceNumber));
    auto target = table_.at(table_.findByNumber(targetNumber));
    // A drive copied onto itself would be wiped first.
    if (!source || !target || sourceNumber == targetNumber)
        return ErrorCodeResult(kNoDriveSelected);
    BusyGuard busy(*this);
    return ErrorCodeResult(
        migration.Run(*source, *target, FromProgressCallback(std::move(progress))));
}

std::string DiskMagican::performanceTest(SpeedTestSettings settings, SpeedTestCallback progress) {
    auto mark = std::make_shared<DiskMark>();
    // Armed and findable before the busy flag goes up: a stop() from the
    // moment the caller can see the test running is kept.
    SpeedTestOperation test(mark);
    {
        std::lock_guard<std::mutex> lock(diskMarkMutex_);
        diskMark_ = mark;  // the previous test goes once no one holds it
    }
    BusyGuard busy(*this);
    if (diskMarkSetup_) diskMarkSetup_(*mark);
    return ErrorCodeResult(test.Run(settings, std::move(progress), selection_.index()));
}
