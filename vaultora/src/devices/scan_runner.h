// Runs the drive scan in the background, one at a time: with the progress
// ticker of the start-up scan, and with requests during a scan collapsed
// into one more scan after it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "uikit/task.h"
#include "uikit/weak_callback.h"
#include "vaultora/drive_scan.h"
#include "vaultora/sleeper.h"

namespace vaultora {

// Progress of a scan in percent; called on worker threads.
using ScanProgress = std::function<void(int percent)>;

class ScanRunner : public ui::SupportWeakCallback {
  public:
    // Gets each scan's result on the UI thread; nothing when the scan failed.
    using Sink = std::function<void(std::optional<ScanResult>)>;

    ScanRunner(std::shared_ptr<DriveScan> scan, platform::Sleeper sleep, Sink sink);
    // Stops the ticker and waits for a running scan, whose result is then dropped.
    ~ScanRunner() override;

    // UI thread. With progress, a ticker reports 0, 10, ..., 100 a tenth of a
    // second apart and the scan ends only after it. Returns the task that
    // ends once the result is handed to the UI thread; while a scan runs,
    // a task already done (one more scan follows the running one).
    ui::Task Start(ScanProgress progress);
    bool IsRunning() const { return running_; }

  private:
    void Finish(std::optional<ScanResult> result);

    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<DriveScan> scan_;
    platform::Sleeper sleep_;
    Sink sink_;
    bool running_ = false;
    bool pending_ = false;
    ui::Task last_;
};

}  // namespace vaultora
