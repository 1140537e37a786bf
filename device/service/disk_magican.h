// The device service object behind getInstance: the adapter between the
// interface and the operations (operations/). It keeps what lives longer than
// one call (the drive table, the selection, the table lock, the gate of its
// long operations with the busy flag, the stoppable tasks, the wrong-password
// counts, the drive session), runs each operation object with it and turns
// the result into the answer's JSON and codes (operation_answers.cpp).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "device/bridge/drive_session.h"
#include "device/include/InterfaceClass.h"
#include "device/operations/tool_start.h"
#include "device/operations/unlock.h"
#include "device/report/operation_gate.h"
#include "device/scan/scan_task.h"
#include "device/speedtest/disk_mark.h"
#include "device/speedtest/speed_test_settings.h"
#include "device/table/device_table.h"
#include "table_lock.h"

namespace sealcore {

class DiskMagican : public InterfaceClass {
  public:
    DiskMagican();
    ~DiskMagican() override;
    DiskMagican(const DiskMagican&) = delete;
    DiskMagican& operator=(const DiskMagican&) = delete;

    std::string getVersion() override;
    std::string setTargetPhysicalDisk(int physicalNumber) override;
    std::string getLocalDiskInfo() override;
    std::string getRefreshDiskInfo(int physicalNumber) override;
    std::string removeUsbDisk(int physicalNumber) override;
    std::string getSmartInfo(int languageId) override;
    std::string getSmartLogInfo(int mode, int languageId) override;
    std::string getDiskStatus() override;
    std::string loginDisk(std::string password) override;
    std::string modifyDevName(std::string name) override;
    std::string openVaultora(std::string unused) override;
    std::string getDefaultPath() override;
    std::string eraseDisk(int mode, ProgressCallback progress) override;
    std::string getSystemInfo(int languageId) override;
    std::string autoBackupFiles(std::string backupRunList, SyncProgressCallback progress) override;
    std::string diskScan(int mode, ScanProgressCallback progress) override;
    std::string updateFw(std::string packagePath, ProgressCallback progress) override;
    std::string getTargetSerialNumber() override;
    int32_t stop() override;
    bool isBusy() override;

    // Slots after the interface; order fixed like the interface's.
    virtual std::string reserved1(std::string, std::string);
    virtual std::string reserved2();
    virtual std::string migrateDisk(int sourceNumber, int targetNumber, ProgressCallback progress);
    virtual std::string performanceTest(SpeedTestSettings settings, SpeedTestCallback progress);

    // The selected drive's entry, held for the caller; null when none is
    // selected (the operation then answers 200111 before taking any lock).
    std::shared_ptr<DeviceEntry> selectedEntry() const;

    // Puts a refilled table in place and re-points the selection to the
    // selected drive's new slot (or drops it when the drive is gone).
    void installTable(const std::vector<std::shared_ptr<DeviceEntry>>& entries);

    std::string targetVolumeRoot() const;
    void setTargetVolumeRoot(std::string root);

    // Where the drive's volume is mounted now; empty when it is not, or when
    // its number names another disk. The folder recorded at selection can
    // outlive the mount (unmounted, erased, replugged) and then lies on
    // another file system, often the system's own.
    std::string currentVolumeRoot(const DeviceEntry& entry) const;
    // Whether root names, whole, a volume mounted now from the drive (its
    // number still naming that drive).
    bool isVolumeOf(const DeviceEntry& entry, const std::string& root) const;
    // A probe of whether the drive is still plugged in: it holds the disk
    // open, and a pull ends that handle's commands for good (also once the
    // drive is back). A drive that cannot be opened counts as gone.
    std::function<bool()> drivePresence(const DeviceEntry& entry) const;

  protected:
    DeviceTable table_;             // refilled only by the drive list
    mutable std::mutex rootMutex_;  // guards targetVolumeRoot_
    std::string targetVolumeRoot_;  // first non-CD volume of the selected drive
    DriveSelection selection_;
    TableMutex tableMutex_;               // waits through TableLock, see table_lock.h
    WrongPasswordCounts wrongPasswords_;  // per drive, by serial number
    // One long operation at a time, and the busy flag.
    OperationGate gate_;
    std::atomic<bool> backupRunning_{false};
    ScanTask scanTask_;
    std::mutex diskMarkMutex_;                      // guards the pointer, not the test
    std::shared_ptr<DiskMark> diskMark_;            // the last test; replaced only while none runs
    std::function<void(DiskMark&)> diskMarkSetup_;  // tests: shorter runs, another program
    std::function<std::string(const DeviceEntry&)> volumeRootOf_;          // tests: a plain folder
    std::function<std::function<bool()>(const DeviceEntry&)> presenceOf_;  // tests: no disk
    ScanTask migrationTask_;
    DriveSession session_;  // secure commands of the selected drive
    std::chrono::milliseconds toolStartWatch_ = ToolStartOperation::kWatch;  // tests: shorter
};

}  // namespace sealcore
