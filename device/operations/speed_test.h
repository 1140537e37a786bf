// The speed test of a drive's volume as one operation: the DiskMark series
// (disk_mark.h) run to its end, then a wait of up to a minute for the test
// to report itself done, as the page expects before the next call.
#pragma once

#include <memory>

#include "device/scan/armed_task.h"
#include "device/speedtest/disk_mark.h"
#include "device/speedtest/speed_test_settings.h"
#include "device/transport/device_sleep.h"
#include "platform/status.h"

namespace sealcore {

class SpeedTestOperation {
  public:
    // The test counts as started from here: the mark is armed, so a Stop of
    // it that comes before Run (while the service object still prepares the
    // test) ends the test instead of being lost.
    explicit SpeedTestOperation(std::shared_ptr<DiskMark> mark,
                                platform::Sleeper sleep = DeviceSleep);

    // Runs the test on settings.drivePath (the caller has checked it is a
    // volume of the selected drive). identifier: the selected slot.
    // Fails with 100101 stopped, 300107 settings out of range, 200106 an
    // unusable root, a test file swapped or made unreadable meanwhile,
    // 200129 no measuring program or a read test that measured nothing,
    // 200132 a write test that measured nothing or its file not written,
    // 200130 too little space, or a preparation's failure, with the test's
    // last message.
    platform::Status Run(const SpeedTestSettings& settings, SpeedTestCallback progress,
                         int identifier);

  private:
    std::shared_ptr<DiskMark> mark_;
    ArmedTask<DiskMark> pass_;
    platform::Sleeper sleep_;
};

}  // namespace sealcore
