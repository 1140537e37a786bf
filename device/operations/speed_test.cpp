/*
 * Starts the armed DiskMark with the given settings and a wrapped callback, then waits for it to
 * settle before answering its outcome.
 */
#include "speed_test.h"

#include "device/format/format_disk.h"

namespace sealcore {

using namespace std::chrono_literals;

SpeedTestOperation::SpeedTestOperation(std::shared_ptr<DiskMark> mark, platform::Sleeper sleep)
    : mark_(std::move(mark)), pass_(*mark_), sleep_(std::move(sleep)) {}

platform::Status SpeedTestOperation::Run(const SpeedTestSettings& settings,
                                         SpeedTestCallback progress, int identifier) {
    mark_->SetParameters(1, settings.drivePath, settings,
                         SpeedTestReports(*mark_, std::move(progress)), identifier);
    mark_->Start();
    FormatLog("stop");
    sleep_(100ms);
    // Waits while the mark still runs or its state is not 1, for at most 60 one-second sleeps
    // after the first 100 ms.
    for (int waited = 0; (mark_->IsRunning() || mark_->GetState() != 1) && waited < 60; ++waited)
        sleep_(1000ms);
    return mark_->Outcome();
}

}  // namespace sealcore
