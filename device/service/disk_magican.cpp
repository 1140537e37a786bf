// The service object's own state and its bookkeeping operations: version,
// selection, default path, serial number, stop, busy, the reserved slots.
#include "disk_magican.h"

#include "device/discovery/drive_volumes.h"
#include "device/report/device_errors.h"
#include "device/report/device_failure.h"
#include "device/report/device_result.h"
#include "device/table/drive_identity.h"
#include "device/transport/scsi_pass_through.h"
#include "sync_stop.h"

namespace sealcore {

DiskMagican::DiskMagican() = default;

// Takes the same lock that stop() holds while it stops diskMark_, so a stop on another thread
// never reaches diskMark_ while it is being reset.
DiskMagican::~DiskMagican() {
    std::lock_guard<std::mutex> lock(diskMarkMutex_);
    diskMark_.reset();
}

std::string DiskMagican::getVersion() {
    return "0";
}

// Selects under the table lock and opens the session from inside select, so the drive is only
// selected if its session opened. The volume root is looked up while the lock is held but stored
// only after it is released.
std::string DiskMagican::setTargetPhysicalDisk(int physicalNumber) {
    int code = kDeviceOk;
    std::string root;
    bool opened = false;
    platform::Status why;
    {
        TableLock lock(tableMutex_, table_wait::kSelect);
        opened = selection_.select(table_, physicalNumber, [this, &why](const DeviceEntry& e) {
            why = session_.Open(e.physicalNumber);
            return why.ok();
        });
        if (opened) root = FirstVolumeRoot(physicalNumber);
    }
    if (opened) {
        setTargetVolumeRoot(root);
    } else {
        code = kSelectDriveFailed;
        // A failure is traced only when why holds one; why keeps its initial value if select never
        // called the callback.
        if (!why) {
            TraceFailure(DeviceFailure(code, "setTargetPhysicalDisk: drive %d: %s", physicalNumber,
                                       why.message.c_str()));
        }
    }
    return ErrorCodeResult(code);
}

std::string DiskMagican::getDefaultPath() {
    auto entry = selectedEntry();
    // No selection, or a drive with no volume, gives an empty path.
    if (!entry || entry->volumes.empty()) return {};
    return entry->volumes.front().root;
}

std::string DiskMagican::getTargetSerialNumber() {
    auto entry = selectedEntry();
    return entry ? entry->serialNumber : std::string();
}

// Each task is stopped only if it is running. The gate is lowered last, so isBusy() reports free
// only after every task has been told to stop.
int32_t DiskMagican::stop() {
    if (scanTask_.IsRunning()) scanTask_.Stop();
    {
        std::lock_guard<std::mutex> lock(diskMarkMutex_);
        if (diskMark_ && diskMark_->IsRunning()) diskMark_->Stop();
    }
    if (migrationTask_.IsRunning()) migrationTask_.Stop();
    backupRunning_ = false;
    int32_t stopValue = RequestSyncStop();
    gate_.lower();
    return stopValue;
}

bool DiskMagican::isBusy() {
    return gate_.busy();
}

std::string DiskMagican::reserved1(std::string, std::string) {
    return NullResult();
}

std::string DiskMagican::reserved2() {
    return NullResult();
}

std::shared_ptr<DeviceEntry> DiskMagican::selectedEntry() const {
    return selection_.entry(table_);
}

void DiskMagican::installTable(const std::vector<std::shared_ptr<DeviceEntry>>& entries) {
    table_.fill(entries);
    // The selection is pointed at the refilled table, so it never refers to an entry from the old
    // one.
    selection_.repoint(table_);
}

std::string DiskMagican::targetVolumeRoot() const {
    std::lock_guard<std::mutex> lock(rootMutex_);
    return targetVolumeRoot_;
}

void DiskMagican::setTargetVolumeRoot(std::string root) {
    std::lock_guard<std::mutex> lock(rootMutex_);
    targetVolumeRoot_ = std::move(root);
}

std::string DiskMagican::currentVolumeRoot(const DeviceEntry& entry) const {
    // A set volumeRootOf_ replaces the lookup. Otherwise the root is given only while the drive at
    // that number is still the entry's drive, and is empty otherwise.
    if (volumeRootOf_) return volumeRootOf_(entry);
    std::string root = FirstVolumeRoot(entry.physicalNumber);
    if (root.empty() || !IsSameDrive(OpenPhysicalDrive(entry.physicalNumber).get(), entry))
        return {};
    return root;
}

bool DiskMagican::isVolumeOf(const DeviceEntry& entry, const std::string& root) const {
    return IsVolumeRoot(entry.physicalNumber, root) &&
           IsSameDrive(OpenPhysicalDrive(entry.physicalNumber).get(), entry);
}

std::function<bool()> DiskMagican::drivePresence(const DeviceEntry& entry) const {
    if (presenceOf_) return presenceOf_(entry);
    // The drive is opened once and its handle is kept in the closure. A drive that cannot be
    // opened counts as gone on every check, so a scan given this presence ends with
    // kScanDriveGone.
    std::shared_ptr<platform::StorageDevice> disk = OpenPhysicalDrive(entry.physicalNumber);
    if (!disk) return [] { return false; };
    return [disk] { return StillPluggedIn(disk.get()); };
}

}  // namespace sealcore
