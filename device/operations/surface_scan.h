// The surface scan of a drive as one operation: the quick scan of its volume
// or the timed scan on its SMART data (scan_task.h), run on the scan task the
// service object owns, so its stop() reaches the scan from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "device/report/operation_progress.h"
#include "device/scan/scan_task.h"
#include "device/table/device_table.h"

namespace sealcore {

struct SurfaceScanResult {
    // Fails with 100101 stopped, 200111 drive pulled, 200116/200117/200119/200128
    // a quick-scan step; the counts stand either way.
    platform::Status status;
    uint64_t badCount = 0;      // quick: differing words; timed: SMART attribute 5's raw value
    uint32_t attribute161 = 0;  // timed: low 32 bits of attribute 161's raw value, 0 without it
};

class SurfaceScanOperation {
  public:
    // The scan counts as started from here: the task is armed, so a stop()
    // that comes before Run (once the service object shows it busy, before
    // the scan has found the drive's volume) ends the scan instead of being
    // lost.
    explicit SurfaceScanOperation(ScanTask& task) : pass_(task) {}

    // mode 0 quick, any other timed. volumeRoot answers the drive's volume as
    // it is mounted now; presence makes the probe the scan asks at each tick
    // whether the drive is still there. A timed scan of a drive without
    // stored SMART data reads it first (and keeps it on the entry).
    SurfaceScanResult Run(int mode, DeviceEntry& drive,
                          const std::function<std::string()>& volumeRoot,
                          const std::function<ScanTask::Presence()>& presence,
                          OperationProgress progress);

  private:
    ArmedScanTask pass_;
};

}  // namespace sealcore
