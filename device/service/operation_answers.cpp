// The service object's drive operations: each takes what the object keeps
// (the selected drive, the table lock, the busy flag, its tasks), runs its
// operation object from operations/ and turns the result into the answer.
#include <memory>

#include "bytes/secret.h"
#include "device/format/format_disk.h"
#include "device/operations/backup_run.h"
#include "device/operations/drive_list.h"
#include "device/operations/drive_status.h"
#include "device/operations/eject.h"
#include "device/operations/erase.h"
#include "device/operations/firmware_update.h"
#include "device/operations/migration.h"
#include "device/operations/rename.h"
#include "device/operations/smart_info.h"
#include "device/operations/speed_test.h"
#include "device/operations/surface_scan.h"
#include "device/operations/system_info.h"
#include "device/operations/tool_start.h"
#include "device/report/device_errors.h"
#include "device/report/device_failure.h"
#include "device/report/device_result.h"
#include "device/report/operation_start.h"
#include "device/report/text_format.h"
#include "device/report/trace_log.h"
#include "disk_magican.h"
#include "drive_report.h"
#include "smart_report.h"
#include "system_info_answer.h"

namespace sealcore {

std::string DiskMagican::getLocalDiskInfo() {
    OperationGate::Busy busy(gate_);
    TableLock lock(tableMutex_, table_wait::kDriveList);

    const std::vector<ListedDrive> listed = DriveListOperation(wrongPasswords_).List();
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
            const DriveRefresh r = DriveListOperation(wrongPasswords_).Refresh(*entry);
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
    const platform::Status ejected = EjectOperation().Run(physicalNumber);
    TraceFailure(ejected);
    // No device to eject has no code to answer.
    if (!ejected.ok() && !ejected.isLibraryCode()) return NullResult();
    return ErrorCodeResult(ejected.error);
}

std::string DiskMagican::getSmartInfo(int languageId) {
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);
    OperationGate::Busy busy(gate_);
    const SmartTableRead read = SmartInfoOperation().Read(*entry, languageId);
    if (!read) return ErrorCodeResult(kHealthReadFailed);
    return StyledJson(SmartTableJson(*read.value, kSmartModeAll));
}

std::string DiskMagican::getSmartLogInfo(int mode, int languageId) {
    if (!selectedEntry()) return ErrorCodeResult(kNoDriveSelected);
    TableLock lock(tableMutex_, table_wait::kSmartLog);
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);

    SmartTableRead read;
    if (!entry->health()) {
        OperationGate::Busy busy(gate_);  // the first read is getSmartInfo's
        read = SmartInfoOperation().Read(*entry, languageId);
    } else {
        read = SmartInfoOperation().Reload(*entry, languageId);
    }
    if (!read) return ErrorCodeResult(kHealthReadFailed);
    return StyledJson(SmartTableJson(*read.value, mode));
}

std::string DiskMagican::getDiskStatus() {
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);
    const platform::Result<DriveStatus> r =
        DriveStatusOperation(session_, wrongPasswords_).Run(*entry);
    TraceFailure(r.status);
    if (!r) return ErrorCodeResult(r.status.error);
    return StyledJson(DiskStatusObject(r.value));
}

std::string DiskMagican::loginDisk(std::string password) {
    auto entry = selectedEntry();
    if (!entry) {
        bytes::wipe(password.data(), password.size());
        return ErrorCodeResult(kNoDriveSelected);
    }
    TableLock lock(tableMutex_, table_wait::kLogin);
    const platform::Result<std::string> r = UnlockOperation(wrongPasswords_).Run(*entry, password);
    if (r) setTargetVolumeRoot(r.value);
    TraceFailure(r.status);
    return ErrorCodeResult(r.status.error);
}

std::string DiskMagican::modifyDevName(std::string name) {
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);
    const platform::Status renamed = RenameOperation().Run(*entry, name);
    TraceFailure(renamed);
    return ErrorCodeResult(renamed.error);
}

std::string DiskMagican::openVaultora(std::string) {
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);
    const platform::Status started = ToolStartOperation(toolStartWatch_).Run(entry->physicalNumber);
    TraceFailure(started);
    return ErrorCodeResult(started.error);
}

std::string DiskMagican::eraseDisk(int mode, ProgressCallback progress) {
    OperationStart start(gate_);
    if (!start) return ErrorCodeResult(kBusy);
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);
    if (const int refused = start.claim({entry->physicalNumber})) return ErrorCodeResult(refused);
    start.raiseBusy();
    TableLock lock(tableMutex_, table_wait::kErase);
    const platform::Status erased =
        EraseTask(FromProgressCallback(std::move(progress))).Run(entry, mode);
    TraceFailure(erased);
    return ErrorCodeResult(erased.error);
}

std::string DiskMagican::getSystemInfo(int) {
    auto entry = selectedEntry();
    OperationGate::Busy busy(gate_);
    return StyledJson(SystemInfoTree(SystemInfoOperation().Run(entry.get())));
}

std::string DiskMagican::autoBackupFiles(std::string backupRunList, SyncProgressCallback progress) {
    // A text that is no JSON is answered as null.
    Json::Value list = ParseJsonText(backupRunList).value;
    if (!list.isArray()) return StyledJson(list);
    // A backup names folders, not a drive: it claims none.
    OperationStart start(gate_);
    if (!start) {
        BackupRunOperation::Refuse(list, kBusy);
        return StyledJson(list);
    }
    start.raiseBusy();

    backupRunning_ = true;
    // A run that could not go on answers the list with the outcomes reached so far.
    TraceFailure(
        BackupRunOperation(backupRunning_).Run(list, FromSyncCallback(std::move(progress))));
    backupRunning_ = false;
    return StyledJson(list);
}

std::string DiskMagican::diskScan(int mode, ScanProgressCallback progress) {
    OperationStart start(gate_);
    if (!start) return ErrorCodeResult(kBusy);
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);
    if (const int refused = start.claim({entry->physicalNumber})) return ErrorCodeResult(refused);
    // Armed before the busy flag goes up: a stop() from the moment the caller
    // can see the scan running is kept.
    SurfaceScanOperation scan(scanTask_);
    start.raiseBusy();

    const SurfaceScanResult r = scan.Run(
        mode, *entry, [&] { return currentVolumeRoot(*entry); },
        [&] { return drivePresence(*entry); }, FromScanCallback(std::move(progress)));

    Json::Value root(Json::objectValue);
    root["ErrorCode"] = r.status.error;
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
    OperationStart start(gate_);
    if (!start) return ErrorCodeResult(kBusy);
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);
    if (const int refused = start.claim({entry->physicalNumber})) return ErrorCodeResult(refused);
    start.raiseBusy();
    const platform::Result<FirmwareOutcome> updated =
        FirmwareUpdateOperation(FromProgressCallback(std::move(progress))).Run(*entry, packagePath);
    TraceFailure(updated.status);
    if (!updated) return ErrorCodeResult(updated.status.error);
    return ErrorCodeResult(updated.value == FirmwareOutcome::Written ? kFirmwareWritten
                                                                     : kDeviceOk);
}

std::string DiskMagican::migrateDisk(int sourceNumber, int targetNumber,
                                     ProgressCallback progress) {
    OperationStart start(gate_);
    if (!start) return ErrorCodeResult(kBusy);
    auto source = table_.at(table_.findByNumber(sourceNumber));
    auto target = table_.at(table_.findByNumber(targetNumber));
    // A drive copied onto itself would be wiped first.
    if (!source || !target || sourceNumber == targetNumber)
        return ErrorCodeResult(kNoDriveSelected);
    if (const int refused = start.claim({sourceNumber, targetNumber}))
        return ErrorCodeResult(refused);
    MigrationOperation migration(migrationTask_);  // a stop() from here on is kept
    start.raiseBusy();
    // The copy traces its own failure.
    return ErrorCodeResult(
        migration.Run(*source, *target, FromProgressCallback(std::move(progress))).error);
}

std::string DiskMagican::performanceTest(SpeedTestSettings settings, SpeedTestCallback progress) {
    // The running test is never replaced under itself.
    OperationStart start(gate_);
    if (!start) return SpeedTestAnswer(kBusy, 0);
    // The test file goes only onto a volume of the selected drive, named
    // whole by its mount point: never a folder of the host or another drive.
    auto entry = selectedEntry();
    if (!entry || !isVolumeOf(*entry, settings.drivePath)) {
        TraceFailure(DeviceFailure(kNoDriveSelected,
                                   "InitSpeedTest():%s is no volume of the selected drive.",
                                   settings.drivePath.c_str()));
        return SpeedTestAnswer(kNoDriveSelected, 0);
    }
    if (const int refused = start.claim({entry->physicalNumber}))
        return SpeedTestAnswer(refused, 0);
    auto mark = std::make_shared<DiskMark>();
    // Armed and findable before the busy flag goes up: a stop() from the
    // moment the caller can see the test running is kept.
    SpeedTestOperation test(mark);
    {
        std::lock_guard<std::mutex> lock(diskMarkMutex_);
        diskMark_ = mark;
    }
    start.raiseBusy();
    if (diskMarkSetup_) diskMarkSetup_(*mark);
    // The test writes its own failure to its numbered lines.
    const int code = test.Run(settings, std::move(progress), selection_.index()).error;
    return SpeedTestAnswer(code, mark->FailedRuns());
}

}  // namespace sealcore
