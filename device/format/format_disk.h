// The disk formatter: turns a physical drive into one freshly formatted volume.
// It takes the drive for exclusive use (its volumes unmounted), writes a new
// partition table and makes the file system on the data partition
// (partition_writer.h), then lets the system re-read the drive and
// finds the new volume's mount root. The work runs on a thread of its own and
// Start returns when it has ended; every step writes a numbered trace line and
// answers its failure with why, and Start answers the run's outcome. This
// library's erase and the password tool's forgotten-password format both run
// it, each in its flavour.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "device/transport/device_sleep.h"
#include "device/wire/partition_layout.h"
#include "filesystem_tools.h"
#include "format_log.h"
#include "partition_writer.h"
#include "platform/storage.h"

namespace sealcore {

// Mount root ("/media/x/", ending with '/') of the first volume of drive n
// (drive_volumes.h); false, root untouched, when the drive has none mounted.
bool GetLetterFromPhyNum(int driveNumber, std::string* root);
// Drive number of the disk holding the volume mounted at root; -1 when none.
int GetPhyNumFromLetter(const std::string& root);

// What differs between the formatters built on this class.
struct FormatFlavor {
    int attempts = 2;
    // The size the file-system choice looks at: disk bytes >> sizeShift (GiB here).
    int sizeShift = 30;
    // The password tool's trace: every failed open of the drive is followed by
    // its pause and a retry line, and a refused GPT layout has a line too.
    bool traceEachFailure = false;
};

class CFormatDisk {
  public:
    using DiskOpener =
        std::function<platform::Result<std::unique_ptr<platform::StorageDevice>>(int driveNumber)>;
    using VolumeFinder = std::function<bool(int driveNumber, std::string* root)>;

    explicit CFormatDisk(FormatFlavor flavor = {});
    ~CFormatDisk();
    CFormatDisk(const CFormatDisk&) = delete;
    CFormatDisk& operator=(const CFormatDisk&) = delete;

    // root: in, the caller's idea of the drive's volume; out, the new volume's
    // mount root when one is found. Owned by the caller; must outlive the run.
    // fileSystem: "exFAT", "NTFS", "FAT32" or none for the size-based default.
    // label: UTF-8, any characters; none or empty for no label.
    void SetTask(int driveNumber, std::string* root, int stepId,
                 std::optional<std::string> fileSystem, std::optional<std::string> label);
    // Runs the attempts on a thread of its own and returns when it has ended:
    // success when the drive was formatted, else the last attempt's failure
    // with the text of the last step that failed with one (UTF-8, at most
    // 511 bytes; a step that failed without a text leaves the earlier one).
    platform::Status Start();

    bool IsRunning() const { return running_; }
    bool IsStopRequested() const { return stopRequested_; }
    bool IsDone() const { return done_; }

    // Seams: how drives are opened and volumes found, the tools, the sleeper
    // of the pauses between steps.
    void SetDiskOpener(DiskOpener opener) { openDisk_ = std::move(opener); }
    void SetVolumeFinder(VolumeFinder finder) { findVolume_ = std::move(finder); }
    void SetTools(FileSystemTools tools) { tools_ = std::move(tools); }
    void SetSleeper(platform::Sleeper sleeper) { sleep_ = std::move(sleeper); }

    // The steps, public as the class always had them.
    platform::Status Run();
    platform::Status FormatDisk(int driveNumber, std::string* root);

  private:
    using Prepared = RepartitionedDisk;

    platform::Status InitDisk(int driveNumber, Prepared* prepared);
    // The table of the opened drive, once it is taken for exclusive use.
    platform::Status WriteTable(std::unique_ptr<platform::StorageDevice> disk, Prepared* prepared);
    platform::Result<std::unique_ptr<platform::StorageDevice>> OpenPhyDisk(int driveNumber);
    std::optional<FileSystemKind> ChosenFileSystem(uint64_t diskBytes) const;
    platform::Status CMDFormat(Prepared& prepared);
    void ReleaseDisk(Prepared& prepared);
    int Step() const { return stepId_ + 1; }
    // A step's failure that carries a text gets a trace line, the text cut
    // to 511 bytes as it always was.
    platform::Status Record(platform::Status outcome);

    FormatFlavor flavor_;
    std::atomic<int> running_{0};
    std::atomic<int> done_{1};
    std::atomic<int> stopRequested_{0};
    int driveNumber_ = -1;
    std::string* root_ = nullptr;
    int stepId_ = 0;
    std::optional<std::string> fileSystem_;
    std::optional<std::string> label_;

    DiskOpener openDisk_;
    VolumeFinder findVolume_;
    FileSystemTools tools_;
    platform::Sleeper sleep_ = DeviceSleep;
};

}  // namespace sealcore
