// The older library's device object: the drive table of the brand's drives
// and the 13 operations of its interface, each answered as styled JSON with
// an "ErrorCode" where the operation reports one.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "device/report/operation_gate.h"
#include "include/interface_class.h"
#include "operations/disk_mark.h"
#include "operations/scan_task.h"
#include "table/device_table.h"

namespace glimora {

class DiskMagican : public InterfaceClass {
  public:
    DiskMagican();
    ~DiskMagican() override;
    DiskMagican(const DiskMagican&) = delete;
    DiskMagican& operator=(const DiskMagican&) = delete;

    std::string getVersion() override;
    bool setTargetPhysicalDisk(int physicalNumber) override;
    bool setTargetDrive(std::string driveText) override;
    std::string getLocalDiskInfo() override;
    std::string getSmartInfo() override;
    std::string eraseDisk(int mode, ProgressCallback progress) override;
    std::string getSystemInfo() override;
    std::string diskScan(int mode, ScanMapCallback progress) override;
    std::string migrateDisk(int sourceNumber, int targetNumber, ProgressCallback progress) override;
    std::string performanceTest(SpeedTestSettings settings, ProgressCallback progress) override;
    std::string updateFw(std::string packagePath, ProgressCallback progress) override;
    void stop() override;
    bool isBusy() override;

  private:
    // The selected entry, held by the caller for as long as it uses it; null
    // without a selection or when its slot no longer holds the drive.
    std::shared_ptr<DeviceEntry> Selected() const;
    // Whether root names, whole, where a volume of the entry's drive is
    // mounted now, the drive still the one the list named: the only place
    // the scan and the speed test write their files.
    static bool IsVolumeOf(const DeviceEntry& entry, const std::string& root);

    DeviceTable table_;
    std::string targetDrive_;
    ProgressCallback eraseProgress_;
    ScanMapCallback scanProgress_;
    DriveSelection selection_;
    // One long operation at a time on the object (each also claims its drive
    // across objects and programs), and the busy flag the caller polls from
    // any thread while an operation runs.
    sealcore::OperationGate gate_;
    ScanTask scanTask_;
    ScanTask migrationTask_;
    // stop() reaches the speed test from another thread while performanceTest
    // may be replacing it (only while no test runs).
    std::mutex diskMarkMutex_;
    std::unique_ptr<DiskMark> diskMark_;
};

}  // namespace glimora
