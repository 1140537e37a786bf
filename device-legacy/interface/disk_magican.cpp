/*
 * DiskMagican answers the older interface over a DeviceTable filled by LoadDiskInformation, a
 * DriveSelection into that table, and an OperationGate. getLocalDiskInfo reloads the table and
 * repoints the selection; the other operations read the selected entry through Selected. The long
 * operations (erase, scan, migration, speed test, firmware update) go through OperationStart in
 * the same order each time. They are refused while the gate is held, then claim their drive
 * numbers, then raise the busy flag that isBusy reports. stop asks each running task to end and
 * lowers the gate. NewDeviceObject hands out a new object at every call.
 */
#include "interface/disk_magican.h"

#include <json/value.h>

#include <cstring>
#include <vector>

#include "commands/first_sector.h"
#include "device/discovery/drive_volumes.h"
#include "device/report/debug_print.h"
#include "device/report/device_errors.h"
#include "device/report/device_result.h"
#include "device/report/operation_start.h"
#include "device/report/text_format.h"
#include "device/report/trace_log.h"
#include "device/speedtest/disk_mark.h"
#include "device/transport/command_route.h"
#include "device/transport/scsi_pass_through.h"
#include "device/wire/text_codec.h"
#include "families/base/package_update.h"
#include "families/recovery/recovery_target.h"
#include "health/smart_table.h"
#include "health/system_info.h"
#include "identify/disk_information.h"
#include "identify/drive_identify.h"
#include "identify/family_selection.h"
#include "interface/device_object.h"
#include "operations/erase_task.h"

namespace glimora {
namespace {

// getVersion formats this number with "%d".
constexpr int kInterfaceVersion = 1;
// One byte per cell of the scan's status map. Each cell starts at 0xFF (untested).
constexpr size_t kScanStatusBytes = 8192;

// Sectors of a given size as "%.02f GB" (units of 2^30 bytes).
std::string Gigabytes(double sectors, uint32_t sectorSize) {
    // Dividing by 512 and then by 2097152 divides bytes by 2^30. For example, 2,097,152 sectors of
    // 512 bytes give 1.00 GB, and the same count of 4096-byte sectors gives 8.00 GB.
    return sealcore::FormatToString("%.02f GB", sectors * sectorSize / 512 / 2097152);
}

// The whole per cent of part in whole; 0 for an empty whole.
int Percent(double part, double whole) {
    // Truncates toward zero, so 1 part of 3 gives 33.
    return whole > 0 ? int(part * 100.0 / whole) : 0;
}

// Maps the route's interface to the text shown as "Interface". Unknown and any value outside the
// cases give "--".
const char* InterfaceText(const sealcore::CommandRoute& route) {
    switch (route.interface()) {
        case sealcore::DriveInterface::UsbAta:
            return "USB(Serial ATA)";
        case sealcore::DriveInterface::SerialAta:
            return "Serial ATA";
        case sealcore::DriveInterface::Nvme:
            return "NVM Express";
        case sealcore::DriveInterface::UsbNvme:
            return "USB(NVMe)";
        case sealcore::DriveInterface::Unknown:
            break;
    }
    return "--";
}

// A link text that is empty shows as "--".
std::string LinkText(const std::wstring& link) {
    return link.empty() ? "--" : sealcore::WideToAnsi(link);
}

// Builds one drive's object for getLocalDiskInfo: per-volume capacities, the drive's sums and
// unallocated space, identity, link texts and health. The id is slot + 1.
Json::Value DriveObject(const DeviceEntry& entry, int slot) {
    Json::Value drive(Json::objectValue);
    drive["name"] = entry.model;
    drive["ErrorCode"] = 0;
    drive["ErrorMsg"] = "";
    drive["data"] = Json::Value(Json::arrayValue);
    // Each drive's totals use the sector size of its own volumes.
    uint32_t sectorSize = 512;
    double totalSum = 0;
    double freeSum = 0;
    for (size_t i = 0; i < entry.volumes.size(); ++i) {
        const VolumeRecord* v = entry.volumes[i].get();
        if (!v) continue;
        // A volume that reports no sector size is counted as 512-byte sectors.
        const uint32_t own = v->bytesPerSector > 0 ? uint32_t(v->bytesPerSector) : 512;
        Json::Value volume(Json::objectValue);
        volume["letter"] = v->root;
        volume["FSType"] = v->fileSystem;
        volume["id"] = int(i + 1);
        volume["CapacityTotal"] = Gigabytes(double(v->totalSectors), own);
        volume["FreeCap"] = Gigabytes(double(v->freeSectors), own);
        volume["UsedCap"] = Gigabytes(double(v->totalSectors) - double(v->freeSectors), own);
        // Used percent is 100 minus the truncated free percent, so it rounds up. For 1 free sector
        // of 3, the answer is 100 - 33 = 67.
        volume["UsedCapPercent"] =
            v->totalSectors ? 100 - Percent(double(v->freeSectors), double(v->totalSectors)) : 0;
        drive["data"].append(volume);
        // The drive totals use the sector size of the last non-null volume, or 512 when there is
        // none.
        sectorSize = own;
        totalSum += double(v->totalSectors);
        freeSum += double(v->freeSectors);
    }
    const double total = double(entry.totalSectors);
    drive["CapacityTotal"] = Gigabytes(total, sectorSize);
    drive["FreeCap"] = Gigabytes(freeSum, sectorSize);
    drive["UsedCap"] = Gigabytes(totalSum - freeSum, sectorSize);
    // The volume sum is turned into 512-byte units before it is subtracted from the drive's sector
    // count. For example, a drive of 2,097,152 sectors with one 1,048,576-sector volume of 512
    // bytes leaves 0.50 GB.
    drive["UnLocated"] =
        sealcore::FormatToString("%.02f GB", (total - totalSum * sectorSize / 512) / 2097152);
    // Gives 0 when the drive reports a sector count of 0.
    drive["UsedCapPercent"] = Percent(totalSum - freeSum, total);
    drive["PhysicalNumber"] = entry.physicalNumber;
    drive["FwVer"] = entry.firmwareVersion;
    drive["SerialNo"] = entry.serialNumber;
    drive["id"] = slot + 1;
    drive["Interface"] = InterfaceText(sealcore::RouteFor(entry.commandPath));
    drive["CurrentMode"] = LinkText(entry.currentLink);
    drive["SupportMode"] = LinkText(entry.supportedLink);

    SmartAttributeTable smart;
    // A failed health read still returns the drive object, with ErrorCode and ErrorMsg set.
    // HealthStatus and Temperature are then read from the table as it stands.
    if (!smart.Load(entry)) {
        const std::string message =
            sealcore::FormatToString("Get Health information error, errcode = %d\n%s",
                                     smart.lastError, smart.errorText.c_str());
        drive["ErrorMsg"] = message;
        sealcore::TraceLog(sealcore::kTraceError, "%s", message.c_str());
        drive["ErrorCode"] = sealcore::kHealthReadFailed;
    }
    drive["HealthStatus"] = int(smart.HealthStatus());
    drive["Temperature"] = int(smart.Temperature());
    return drive;
}

// The entry's disk, opened while it is still the drive the list named: the
// number may name another disk since the table was filled.
std::unique_ptr<platform::StorageDevice> OpenListedDrive(const DeviceEntry& entry) {
    // Routes that open by device path use the entry's devicePath; all other routes open the
    // physical drive by its number.
    auto disk = sealcore::RouteFor(entry.commandPath).opensByDevicePath()
                    ? OpenDevicePath(entry.devicePath)
                    : sealcore::OpenPhysicalDrive(entry.physicalNumber);
    // IsListedDrive rejects a disk that no longer matches the entry. Callers then get null instead
    // of a different drive.
    if (!IsListedDrive(entry, disk.get())) return nullptr;
    return disk;
}

}  // namespace

DiskMagican::DiskMagican() = default;

// The speed test is released under its mutex, so a stop() running at the same time never reaches a
// destroyed DiskMark. The table is cleared afterwards.
DiskMagican::~DiskMagican() {
    {
        std::lock_guard<std::mutex> lock(diskMarkMutex_);
        diskMark_.reset();
    }
    table_.Clear();
}

std::string DiskMagican::getVersion() {
    return sealcore::FormatToString("%d", kInterfaceVersion);
}

bool DiskMagican::setTargetPhysicalDisk(int physicalNumber) {
    // The predicate passed here accepts every entry.
    return selection_.select(table_, physicalNumber, [](const DeviceEntry&) { return true; });
}

bool DiskMagican::setTargetDrive(std::string driveText) {
    // The text is stored even when the check below fails. diskScan checks it again against the
    // selected drive's volumes.
    targetDrive_ = std::move(driveText);
    if (targetDrive_.empty()) return false;
    const char c = targetDrive_[0];
    // Volumes are mount points here; a letter text is still taken as one.
    return c == '/' || (c >= 'C' && c <= 'Z') || (c >= 'c' && c <= 'z');
}

std::shared_ptr<DeviceEntry> DiskMagican::Selected() const {
    return selection_.entry(table_);
}

bool DiskMagican::IsVolumeOf(const DeviceEntry& entry, const std::string& root) {
    // Both checks must pass: the mount point and the reopen. The reopened disk is released at
    // once; only whether it could be opened counts.
    return sealcore::IsVolumeRoot(entry.physicalNumber, root) && OpenListedDrive(entry);
}

std::string DiskMagican::getLocalDiskInfo() {
    // The gate's Busy guard covers the table reload and the JSON build.
    sealcore::OperationGate::Busy busy(gate_);
    LoadDiskInformation(table_);
    // The selection is repointed after every reload, because the reload refills the slots.
    selection_.repoint(table_);
    Json::Value root;  // null while no slot is filled
    const DeviceTable::Slots slots = table_.snapshot();
    for (int slot = 0; slot < DeviceTable::kSlots; ++slot) {
        const DeviceEntry* entry = slots[size_t(slot)].get();
        if (!entry) continue;
        sealcore::TraceLog(sealcore::kTraceDetail, "PhyDisk: %s %d %d %d\n", entry->model.c_str(),
                           entry->physicalNumber, entry->valid, entry->commandPath);
        root.append(DriveObject(*entry, slot));
    }
    // With no filled slot, the answer is the styled form of a null value, not an empty array.
    return sealcore::StyledJson(root);
}

std::string DiskMagican::getSmartInfo() {
    // The selection is checked before the gate, so a call with no selected drive never touches the
    // gate.
    const auto entry = Selected();
    if (!entry) return sealcore::ErrorCodeResult(sealcore::kNoDriveSelected);
    sealcore::OperationGate::Busy busy(gate_);
    SmartAttributeTable smart;
    if (!smart.Load(*entry)) return sealcore::ErrorCodeResult(sealcore::kHealthReadFailed);
    Json::Value root(Json::objectValue);
    root["data"] = Json::Value(Json::arrayValue);
    for (const auto& record : smart.records) {
        // Records with no description are left out. Every listed record shows Status "OK" whatever
        // its values.
        if (record.description.empty()) continue;
        Json::Value item(Json::objectValue);
        item["ID"] = sealcore::FormatToString("%02X", record.id);
        item["Des"] = record.description;
        item["Threshold"] = int(record.threshold);
        item["Curval"] = int(record.current);
        item["WorstVal"] = int(record.worst);
        item["Rawval"] = Json::UInt64(record.raw);
        item["Status"] = "OK";
        root["data"].append(item);
    }
    return sealcore::StyledJson(root);
}

std::string DiskMagican::eraseDisk(int mode, ProgressCallback progress) {
    // The order is the same in every long operation: gate, selection, drive claim, then raiseBusy.
    // Any early return happens before the busy flag goes up.
    sealcore::OperationStart start(gate_);
    if (!start) return sealcore::ErrorCodeResult(sealcore::kBusy);
    const auto entry = Selected();
    if (!entry) return sealcore::ErrorCodeResult(sealcore::kNoDriveSelected);
    // A nonzero claim result is returned to the caller as the error code.
    if (const int refused = start.claim({entry->physicalNumber}))
        return sealcore::ErrorCodeResult(refused);
    start.raiseBusy();
    // The callback is stored in the object, and that member is what the task receives.
    eraseProgress_ = progress;
    EraseTask task;
    // Routes that carry ATA get the ATA secure erase. Every other route erases through
    // pass-through.
    if (sealcore::RouteFor(entry->commandPath).carriesAta()) {
        return task.SecureEraseAta(mode, *entry, eraseProgress_);
    }
    return task.EraseViaPassThrough(mode, *entry, eraseProgress_);
}

std::string DiskMagican::getSystemInfo() {
    sealcore::OperationGate::Busy busy(gate_);
    SystemInfo info;
    return info.Build();
}

std::string DiskMagican::diskScan(int mode, ScanMapCallback progress) {
    sealcore::OperationStart start(gate_);
    if (!start) return sealcore::ErrorCodeResult(sealcore::kBusy);
    const auto entry = Selected();
    // The scan needs both a target text and a selected drive.
    if (targetDrive_.empty() || !entry)
        return sealcore::ErrorCodeResult(sealcore::kNoDriveSelected);
    // The scan fills the target with its files (mode 1 all its free space):
    // never a folder of the host or another drive's volume.
    if (!IsVolumeOf(*entry, targetDrive_)) {
        sealcore::DebugPrint("diskScan():%s is no volume of the selected drive.",
                             targetDrive_.c_str());
        return sealcore::ErrorCodeResult(sealcore::kNoDriveSelected);
    }
    // Another object's scan on this drive removes files of the same names.
    if (const int refused = start.claim({entry->physicalNumber}))
        return sealcore::ErrorCodeResult(refused);
    scanProgress_ = progress;
    start.raiseBusy();
    // All 8192 cells start as untested (0xFF) before the scan runs.
    std::vector<uint8_t> fileStatus(kScanStatusBytes, 0xFF);
    scanTask_.Setup(mode, targetDrive_, scanProgress_);
    scanTask_.Run(fileStatus.data());
    return sealcore::ErrorCodeResult(scanTask_.Result());
}

std::string DiskMagican::migrateDisk(int sourceNumber, int targetNumber,
                                     ProgressCallback progress) {
    sealcore::OperationStart start(gate_);
    if (!start) return sealcore::ErrorCodeResult(sealcore::kBusy);
    // A number that is not in the table gives a null entry and is refused below.
    const auto source = table_.at(table_.findByNumber(sourceNumber));
    const auto target = table_.at(table_.findByNumber(targetNumber));
    // A drive copied onto itself would be wiped first.
    if (!source || !target || sourceNumber == targetNumber)
        return sealcore::ErrorCodeResult(sealcore::kNoDriveSelected);
    // Both drives are claimed together, so this call is refused when another operation holds
    // either one.
    if (const int refused = start.claim({sourceNumber, targetNumber}))
        return sealcore::ErrorCodeResult(refused);
    eraseProgress_ = progress;
    start.raiseBusy();
    migrationTask_.MigrateDisk(*source, *target, eraseProgress_);
    return sealcore::ErrorCodeResult(migrationTask_.Result());
}

std::string DiskMagican::performanceTest(SpeedTestSettings settings, ProgressCallback progress) {
    // The running test is never replaced under itself.
    sealcore::OperationStart start(gate_);
    if (!start) return sealcore::ErrorCodeResult(sealcore::kBusy);
    const auto entry = Selected();
    // The checks and the test use this local copy of the settings.
    const SpeedTestSettings copy = settings;
    // The drive text names the volume: its mount point here, whole. The test
    // file goes only onto a volume of the selected drive: never into a
    // folder of the host, another drive, or a mount point cut to fit.
    const size_t length = strnlen(copy.driveText, sizeof copy.driveText);
    const std::string root(copy.driveText, length);
    // A text that fills all 24 bytes has no NUL. It is refused rather than read as a mount point
    // cut to fit.
    if (length == sizeof copy.driveText || !entry || !IsVolumeOf(*entry, root)) {
        sealcore::DebugPrint("InitSpeedTest():%s is no volume of the selected drive.",
                             length == sizeof copy.driveText ? "the drive text" : root.c_str());
        return sealcore::ErrorCodeResult(sealcore::kNoDriveSelected);
    }
    if (const int refused = start.claim({entry->physicalNumber}))
        return sealcore::ErrorCodeResult(refused);
    // The DiskMark is built outside the lock and swapped in under it. The object keeps it until
    // the next test or its own destruction, so mark stays valid and stop() can find it.
    DiskMark* mark = nullptr;
    {
        auto fresh = std::make_unique<DiskMark>();
        mark = fresh.get();
        std::lock_guard<std::mutex> lock(diskMarkMutex_);
        diskMark_ = std::move(fresh);
    }
    start.raiseBusy();
    mark->SetParameters(1, root, copy, progress, selection_.index());
    // Start returns once the test's thread has ended, clean-up included.
    mark->Start();
    const int code = mark->GetResultCode();
    // The answer carries both the result code and the count of failed runs.
    return sealcore::SpeedTestAnswer(code, mark->FailedRuns());
}

std::string DiskMagican::updateFw(std::string packagePath, ProgressCallback progress) {
    sealcore::OperationStart start(gate_);
    if (!start) return sealcore::ErrorCodeResult(sealcore::kBusy);
    const auto entry = Selected();
    if (!entry) return sealcore::ErrorCodeResult(sealcore::kNoDriveSelected);
    if (const int refused = start.claim({entry->physicalNumber}))
        return sealcore::ErrorCodeResult(refused);
    start.raiseBusy();
    ReadFirstSector(entry->physicalNumber);
    DriveAccess drive;
    // A drive that no longer matches the entry leaves the device null, and the call answers
    // kSelectDriveFailed.
    drive.Reopen(OpenListedDrive(*entry));
    if (!drive.device) return sealcore::ErrorCodeResult(sealcore::kSelectDriveFailed);
    // The family check runs on a handle that carries the entry's route and its current controller
    // code.
    drive.handle.commandPath = entry->commandPath;
    drive.handle.controllerCode = entry->controllerCode;
    if (!CheckRightDevice(drive.handle, *entry))
        return sealcore::ErrorCodeResult(sealcore::kNoFamilyAccepts);
    // CheckRightDevice may have changed the entry's controller code, so the handle takes it again
    // before the update.
    drive.handle.controllerCode = entry->controllerCode;
    // Only the first 8 characters of the firmware version are passed to the update.
    const std::string version = entry->firmwareVersion.substr(0, 8);
    // Without a family object the result is 0, which falls through to kFirmwareUpdateFailed.
    const uint8_t result = entry->family ? entry->family->updateFirmware(
                                               drive.handle, sealcore::AnsiToWide(packagePath),
                                               version, progress, entry->physicalNumber)
                                         : 0;
    // The disk is closed before the result is mapped to an answer.
    drive.Close();
    // Two results count as success: kUpdateWritten answers kFirmwareWritten, and
    // kUpdateWrittenPlain answers 0. Any other result answers kFirmwareUpdateFailed.
    if (result == kUpdateWritten) return sealcore::ErrorCodeResult(sealcore::kFirmwareWritten);
    if (result == kUpdateWrittenPlain) return sealcore::ErrorCodeResult(0);
    return sealcore::ErrorCodeResult(sealcore::kFirmwareUpdateFailed);
}

void DiskMagican::stop() {
    // Each task is stopped only while it runs. The speed test is checked under its mutex because
    // performanceTest may be replacing it.
    if (scanTask_.IsRunning()) scanTask_.Stop();
    {
        std::lock_guard<std::mutex> lock(diskMarkMutex_);
        if (diskMark_ && diskMark_->IsRunning()) diskMark_->Stop();
    }
    if (migrationTask_.IsRunning()) migrationTask_.Stop();
    // The gate is lowered even when nothing was running.
    gate_.lower();
}

bool DiskMagican::isBusy() {
    return gate_.busy();
}

}  // namespace glimora

namespace glimora {

InterfaceClass* NewDeviceObject() {
    // Each call builds a new object, owned by the caller.
    return new DiskMagican();
}

}  // namespace glimora
