#include "format/format_form.h"

#include <QCloseEvent>
#include <cerrno>

#include "device/discovery/drive_volumes.h"
#include "device/report/device_errors.h"
#include "device/report/drive_claim.h"
#include "vaultora/tool_format_disk.h"

namespace vaultora {
namespace {

using namespace std::chrono_literals;

// One run of the tool's formatter on the record's drive; true when formatted.
bool FormatDisk(ItemData& record, int fileSystemChoice, const platform::Sleeper& wait,
                const sealcore::FileSystemTools& tools, const std::function<void(int)>& progress) {
    std::string root;
    sealcore::CFormatDisk formatter(kToolFormatFlavor);
    formatter.SetSleeper(wait);
    // The empty label: the volume gets none.
    formatter.SetTask(record.driveNumber, &root, 0,
                      std::string(fileSystemChoice == 1 ? "NTFS" : "exFAT"), std::string());
    formatter.SetTools(tools);
    // Only the drive this record stands for is formatted: each open asks the
    // drive at the number for its serial.
    formatter.SetDiskOpener(
        [&record](int) -> platform::Result<std::unique_ptr<platform::StorageDevice>> {
            auto drive = record.session.OpenSameDrive();
            // The formatter says ENODEV with the session's reason.
            if (!drive) drive.status.error = ENODEV;
            return drive;
        });
    formatter.SetVolumeFinder([](int n, std::string* found) {
        *found = sealcore::FirstVolumeRoot(n);
        return !found->empty();
    });
    progress(50);
    wait(500ms);
    progress(60);
    const platform::Status formatted = formatter.Start();
    progress(100);
    return formatted.ok();
}

}  // namespace

FormatForm::FormatForm(std::shared_ptr<ItemData> record, platform::Sleeper wait,
                       sealcore::FileSystemTools tools)
    : record_(std::move(record)),
      wait_(wait ? std::move(wait) : platform::Sleeper(RealSleep)),
      tools_(std::move(tools)) {}

void FormatForm::InitWindow() {
    SplashForm::InitWindow();
    StartFormatTask();
}

void FormatForm::StartFormatTask() {
    record_->formatDone = 1;
    // The job never touches the window itself: its steps reach it on the UI
    // thread, and only while it still exists.
    std::weak_ptr<ui::WeakFlag> alive = GetWeakFlag();
    FormatForm* self = this;
    auto progress = [alive, self](int percent) {
        ui::PostTaskToUi(BindWeak(alive, [self, percent] { self->SetProgress(percent); }));
    };
    job_ =
        ui::Task::Run([record = record_, choice = fileSystemChoice_, wait = wait_, tools = tools_,
                       progress] { FormatTask(*record, choice, wait, tools, progress); });
    // The job has ended when this runs, so the window lets itself be closed.
    job_.Then(
        [alive, self](ui::Task) { ui::PostTaskToUi(BindWeak(alive, [self] { self->close(); })); });
}

void FormatForm::closeEvent(QCloseEvent* event) {
    if (job_.IsValid() && !job_.IsDone()) {
        event->ignore();
        return;
    }
    SplashForm::closeEvent(event);
}

bool FormatForm::FormatTask(ItemData& record, int fileSystemChoice, const platform::Sleeper& wait,
                            const sealcore::FileSystemTools& tools,
                            const std::function<void(int)>& progress) {
    progress(0);
    bool formatted = false;
    // The suite's long operations on this drive and this format exclude each other.
    const sealcore::DriveClaim claim(record.session.PhysicalNumber());
    if (!claim) {
        // Held elsewhere, or a lock the tool cannot use: the trace tells which.
        TraceRefusal("the format does not start", record.session.PhysicalNumber(), claim.status());
    } else if (platform::Status removed = record.session.RemoveProtection(); !removed) {
        TraceRefusal("the format does not start", record.session.PhysicalNumber(), removed);
    } else {
        if (auto drive = record.session.OpenDrive()) drive.value->rereadPartitions();
        formatted = FormatDisk(record, fileSystemChoice, wait, tools, progress);
    }
    // Read by the UI thread once the window has closed, after this job.
    if (!formatted) record.formatDone = 0;
    wait(1000ms);
    return formatted;
}

}  // namespace vaultora
