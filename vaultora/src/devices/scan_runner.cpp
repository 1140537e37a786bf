/*
 * Runs one drive scan at a time on workers and hands its result to the UI thread. Start launches
 * the scan and an optional progress ticker. A chain of continuations swallows a failed scan, waits
 * for the ticker and posts Finish to the UI thread. Finish feeds the sink, then starts the one
 * follow-up scan that requests made meanwhile asked for. The shared alive flag lets the destructor
 * stop the ticker early.
 */
#include "devices/scan_runner.h"

#include <atomic>

namespace vaultora {

struct ScanRunner::Shared {
    std::atomic<bool> alive{true};
};

ScanRunner::ScanRunner(std::shared_ptr<DriveScan> scan, platform::Sleeper sleep, Sink sink)
    : shared_(std::make_shared<Shared>()),
      scan_(std::move(scan)),
      sleep_(std::move(sleep)),
      sink_(std::move(sink)) {}

ScanRunner::~ScanRunner() {
    shared_->alive = false;
    if (last_.IsValid()) last_.Wait();
}

ui::Task ScanRunner::Start(ScanProgress progress) {
    if (running_) {
        // Any number of requests during a scan collapse into this one flag, so they make one more
        // scan.
        pending_ = true;
        return ui::Task::Completed();
    }
    running_ = true;
    pending_ = false;

    ui::Task ticker;
    if (progress) {
        // Captures the shared state rather than this, so the flag the ticker polls stays valid
        // while the runner is being destroyed.
        ticker = ui::Task::Run([shared = shared_, progress, sleep = sleep_] {
            for (int percent = 0; percent <= 100 && shared->alive; percent += 10) {
                progress(percent);
                sleep(std::chrono::milliseconds(100));
            }
        });
    }
    // A shared slot lets the worker write the result and the posted Finish read it; it stays empty
    // when Scan throws.
    auto found = std::make_shared<std::optional<ScanResult>>();
    last_ = ui::Task::Run([scan = scan_, progress, found] {
                if (progress) progress(0);
                *found = scan->Scan();
            })
                .Then([ticker](ui::Task scanned) {
                    // A failed scan hands on nothing; the ticker ends first.
                    try {
                        scanned.Get();
                    } catch (...) {
                    }
                    if (ticker.IsValid()) ticker.Wait();
                })
                .Then([flag = GetWeakFlag(), this, found](ui::Task) {
                    // The weak flag drops this Finish if the runner is gone before the UI thread
                    // runs it.
                    ui::PostTaskToUi(BindWeak(flag, [this, found] { Finish(std::move(*found)); }));
                });
    return last_;
}

void ScanRunner::Finish(std::optional<ScanResult> result) {
    if (sink_) sink_(std::move(result));
    running_ = false;
    // The follow-up scan runs without a progress callback, so it has no ticker.
    if (pending_) Start({});
}

}  // namespace vaultora
