// The tool's disk formatter (vaultora::CFormatDisk): turns a whole drive into
// one freshly formatted volume, for a drive whose password was forgotten.
// Up to three attempts, each: the drive taken for exclusive use, a new table
// written (one MBR partition from 1 MiB, GPT with a reserved and a data
// partition on large drives), the file system made on the data partition,
// the drive handed back and its new volume looked for. The table writer, the
// file-system tools and the partitioning lock are the device library's.
// Sizes reach the file-system rules in MiB. The last failure's text stays on
// the object.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "filesystem_tools.h"
#include "partition_layout.h"
#include "partition_writer.h"
#include "platform/storage.h"
#include "sleeper.h"

namespace vaultora {

class CFormatDisk {
  public:
    // Opens drive n for reading and writing; on failure says why in error.
    using DiskOpener =
        std::function<std::unique_ptr<platform::StorageDevice>(int n, std::string* error)>;
    // The mount root of drive n's data volume ("/media/x/"), empty when none.
    using VolumeFinder = std::function<std::string(int n)>;

    static constexpr int kAttempts = 3;

    explicit CFormatDisk(Sleeper wait = RealSleep);
    CFormatDisk(const CFormatDisk&) = delete;
    CFormatDisk& operator=(const CFormatDisk&) = delete;

    // root: out, the new volume's mount root when the system mounted it; the
    // caller's, it must outlive the run. fileSystem: "exFAT", "NTFS", "FAT32",
    // none for FAT32 below 33 MiB and NTFS from there. label: UTF-8; none or
    // empty for no label.
    void SetTask(int driveNumber, std::string* root, int logIndex,
                 std::optional<std::string> fileSystem, std::optional<std::string> label);
    // Runs the attempts on a thread of its own and returns when it has ended.
    void Start();
    void Run();
    // One attempt: partition, format, find the new volume.
    bool FormatDisk(int driveNumber, std::string* root);

    bool IsFinished() const { return finished_ != 0; }
    int FormatResult() const { return formatResult_; }  // 1 formatted, 0 not
    // Why the last step that failed failed (UTF-8); empty when none did.
    const std::string& ErrorText() const { return errorText_; }

    void SetDiskOpener(DiskOpener opener) { openDisk_ = std::move(opener); }
    void SetVolumeFinder(VolumeFinder finder) { findVolume_ = std::move(finder); }
    void SetTools(FileSystemTools tools) { tools_ = std::move(tools); }

  private:
    using Prepared = RepartitionedDisk;

    bool InitDisk(int driveNumber, Prepared* prepared);
    bool WriteTable(std::unique_ptr<platform::StorageDevice> disk, Prepared* prepared);
    bool CMDFormat(Prepared& prepared);
    void ReleaseDisk(Prepared& prepared);
    bool SetError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int Step() const { return logIndex_ + 1; }

    Sleeper wait_;
    std::string errorText_;  // written by the run's thread, read after it has ended
    std::atomic<int> finished_{1};
    int driveNumber_ = -1;
    std::string* root_ = nullptr;
    int logIndex_ = 0;
    std::atomic<int> formatResult_{0};
    std::optional<std::string> fileSystem_;
    std::optional<std::string> label_;

    DiskOpener openDisk_;
    VolumeFinder findVolume_;
    FileSystemTools tools_;
    RandomBytes random_;
};

}  // namespace vaultora
