// The first page: the drives of the last scan. Until the device list with its
// cards and the drive pages is built, it shows "no drive" or the (empty)
// carousel and keeps the scan's drives; scans run as the full list's will.
#pragma once

#include <memory>
#include <vector>

#include "scan_runner.h"
#include "scene_view.h"

namespace vaultora {

class DeviceView : public SceneView {
  public:
    DeviceView(std::shared_ptr<DriveScan> scan, Sleeper sleep);

    // UI thread; see ScanRunner::Start.
    ui::Task StartScan(ScanProgress progress);
    bool IsScanning() const { return runner_.IsRunning(); }

    const std::vector<ScannedDrive>& Drives() const { return drives_; }
    // The drive of the carousel's current card; nullptr when none is listed.
    const ScannedDrive* CurrentDrive() const;

    void ResetView() override;

  private:
    void FillDeviceItem(std::vector<ScannedDrive> drives);

    std::vector<ScannedDrive> drives_;
    ScanRunner runner_;
};

}  // namespace vaultora
