// The speed test of a drive's volume as one operation: the DiskMark series
// (disk_mark.h) run to its end, then a wait of up to a minute for the test
// to report itself done, as the page expects before the next call.
#pragma once

#include <memory>

#include "device_sleep.h"
#include "disk_mark.h"
#include "speed_test_settings.h"

class SpeedTestOperation {
  public:
    // Arms the test on settings.drivePath: a Stop of the mark from here on is
    // kept, also one that comes before Run. identifier: the selected slot.
    SpeedTestOperation(std::shared_ptr<DiskMark> mark, const SpeedTestSettings& settings,
                       SpeedTestCallback progress, int identifier,
                       DeviceSleeper sleep = DeviceSleep);

    // 0, 100101 stopped, 200106 unusable settings or root, 200129 no
    // measuring program, 200130 too little space, or a run's failure.
    int Run();

  private:
    std::shared_ptr<DiskMark> mark_;
    DeviceSleeper sleep_;
};
