// The erase of a drive: the bridge's own erase (ATA routes) or an NVMe Format
// NVM with user-data erase of every active namespace (NVMe routes), then one
// fresh exFAT volume named after the drive. A refused or failed erase writes
// nothing further to the drive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/report/operation_progress.h"
#include "device/table/device_table.h"
#include "device/transport/device_sleep.h"
#include "device/transport/namespace_format.h"
#include "platform/status.h"

namespace sealcore {

// One erase. The mode is handed through; no worker uses it.
class EraseTask {
  public:
    explicit EraseTask(OperationProgress progress, platform::Sleeper sleep = DeviceSleep)
        : progress_(std::move(progress)), sleep_(std::move(sleep)) {}

    // The whole erase: the drive's volume looked for (three looks a second
    // apart), the worker of the drive's route, and the new volume after an
    // erase that went through. Ends with progress 100 whatever happened.
    // Fails with a worker's refusal, or 200113 (the erase or the format
    // failed); the failure's text is the caller's to trace.
    platform::Status Run(const std::shared_ptr<const DeviceEntry>& drive, int mode);

    // Each fails with 200110 (no entry), 200105 (system drive), 200106
    // (cannot open or take the drive, or its number names another drive now)
    // or 200113 (a command failed).
    platform::Status EraseViaBridge(int mode, const DeviceEntry* entry);
    platform::Status EraseViaPassThrough(int mode, const DeviceEntry* entry);

  private:
    void Progress(int done) const { ReportProgress(progress_, {100, done}); }

    OperationProgress progress_;
    platform::Sleeper sleep_;
};

// Mount root of the first fixed volume of drive n (false when none is mounted),
// and the drive of a mount root (-1 when none).
bool FindFixedLetterOfDisk(int driveNumber, std::string* root);
int GetDiskNumberOfLetter(const std::string& root);

// Formats drive n: choice 1 NTFS, anything else exFAT; label UTF-8 (the
// volume gets it, or none when its file system cannot hold it). root: in,
// the drive's volume before; out, the new volume's when it shows. Non-zero
// when formatted.
int FormatSelectedDisk(int choice, int driveNumber, const std::string& label, std::string* root);

}  // namespace sealcore
