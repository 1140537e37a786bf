// The drive migration: a whole drive copied sector by sector onto another
// one (ScanTask::MigrateDisk), run on the migration task the service object
// owns, so its stop() reaches the copy from any thread.
#pragma once

#include "device/report/operation_progress.h"
#include "device/scan/scan_task.h"
#include "device/table/device_table.h"

namespace sealcore {

class MigrationOperation {
  public:
    // The migration counts as started from here: a stop() that comes before
    // Run ends it before the target is touched.
    explicit MigrationOperation(ScanTask& task) : pass_(task) {}

    // Fails with 100101 stopped, else the code of the step that failed
    // (200120, 200121, 200122, 200123, 200124, 200125). Progress: 100, percent.
    platform::Status Run(const DeviceEntry& source, const DeviceEntry& target,
                         const OperationProgress& progress);

  private:
    ArmedScanTask pass_;
};

}  // namespace sealcore
