/*
 * Repartitions a disk and makes one data file system on it, retrying the whole job on failure.
 * SetTask records the drive and options. Start runs Run on a thread that it joins at once, so
 * Start returns with finished_ back at 1. Each attempt holds the partitioning lock only while
 * InitDisk checks, opens, plans and writes the partition table; after that the file system is
 * made, the disk is released and the new volume's root is looked up. SetError leaves each
 * failure's text in errorText_.
 */
#include "tool_format_disk.h"

#include <cstdarg>
#include <mutex>
#include <thread>

#include "drive_session.h"
#include "format_log.h"
#include "partition_writer.h"
#include "platform/enumeration.h"

namespace vaultora {
namespace {

using namespace std::chrono_literals;

// Each failed open waits 500 ms before the next, so a disk that never opens costs three waits.
constexpr int kOpenTries = 3;
// The first lookup runs at once and each later one after a second, so at most two seconds pass
// before giving up.
constexpr int kVolumeLookups = 3;
// Shifting bytes right by 20 gives MiB: 64 GiB, 68719476736 bytes, becomes 65536.
constexpr int kSizeShiftMiB = 20;

// Only an ok status with a device counts; otherwise the status message goes to error when one is
// given.
std::unique_ptr<platform::StorageDevice> OpenForWriting(int n, std::string* error) {
    auto opened = platform::openDisk(n, platform::Access::ReadWrite);
    if (opened && opened.value) return std::move(opened.value);
    if (error) *error = opened.status.message;
    return nullptr;
}

}  // namespace

CFormatDisk::CFormatDisk(Sleeper wait)
    : wait_(wait ? std::move(wait) : Sleeper(RealSleep)),
      openDisk_(OpenForWriting),
      findVolume_([](int n) { return ::DriveSession::FindVolumeRoot(n); }),
      random_(SystemRandomBytes) {}

// root is kept as a pointer and written after a successful format, so it must outlive Start;
// finished_ is 1 while no run is pending.
void CFormatDisk::SetTask(int driveNumber, std::string* root, int logIndex,
                          std::optional<std::string> fileSystem, std::optional<std::string> label) {
    driveNumber_ = driveNumber;
    root_ = root;
    logIndex_ = logIndex;
    fileSystem_ = std::move(fileSystem);
    label_ = std::move(label);
    formatResult_ = 0;
    finished_ = 1;
}

void CFormatDisk::Start() {
    finished_ = 0;
    std::thread worker([this] { Run(); });
    worker.join();
}

void CFormatDisk::Run() {
    // Stops at the first attempt that succeeds; each failure waits 500 ms and logs its attempt
    // number, counted from 0.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (FormatDisk(driveNumber_, root_)) break;
        wait_(500ms);
        FormatLog("%d:Retry %d format disk\n", Step(), attempt);
    }
    finished_ = 1;
}

// Text longer than the 512-byte buffer is cut by vsnprintf; the constant false lets callers write
// return SetError(...).
bool CFormatDisk::SetError(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    errorText_ = text;
    return false;
}

bool CFormatDisk::FormatDisk(int driveNumber, std::string* root) {
    FormatLog("%d:FormatDisk start()...\n", Step());
    Prepared prepared;
    {
        // Only the partition writing is serialized; making the file system runs after the lock is
        // dropped.
        std::lock_guard<std::mutex> lock(PartitioningLock());
        if (!InitDisk(driveNumber, &prepared)) return false;
    }
    const bool formatted = CMDFormat(prepared);
    // Runs whether or not the format succeeded, so the device is always dropped.
    ReleaseDisk(prepared);

    if (formatted) {
        // The system mounts the new volume when it does so by itself; a volume
        // left unmounted is formatted all the same.
        std::string found;
        for (int lookup = 0; lookup < kVolumeLookups && found.empty(); ++lookup) {
            if (lookup > 0) wait_(1000ms);
            if (findVolume_) found = findVolume_(driveNumber);
        }
        // root changes only when a volume was found; the result still depends on the format alone.
        if (!found.empty() && root) *root = found;
        if (found.empty())
            FormatLog("%d:FormatDisk()->GetLetterFromPhyNum() error, %s\n", Step(),
                      "the new volume is not mounted");
    }
    FormatLog("%d:FormatDisk end()...\n", Step());
    return formatted;
}

bool CFormatDisk::InitDisk(int driveNumber, Prepared* prepared) {
    FormatLog("%d:InitDisk() start...\n", Step());
    // Checked before opening, so the system disk is never opened for writing.
    if (platform::holdsRunningSystem(driveNumber)) {
        FormatLog("%d:InitDisk()->phydrive%d holds the running system\n", Step(), driveNumber);
        return SetError("InitDisk()-->Physicaldrive%d holds the running system", driveNumber);
    }
    std::string why;
    std::unique_ptr<platform::StorageDevice> disk;
    for (int tries = 0; tries < kOpenTries && !disk; ++tries) {
        disk = openDisk_ ? openDisk_(driveNumber, &why) : nullptr;
        if (disk) break;
        wait_(500ms);
        FormatLog("%d:InitDisk()->%d retry to open phydrive%d, %s\n", Step(), tries, driveNumber,
                  why.c_str());
    }
    if (!disk) {
        FormatLog("%d:InitDisk()->Open phydrive%d error, %s\n", Step(), driveNumber, why.c_str());
        return SetError("InitDisk()-->Open Physicaldrive%d error, %s", driveNumber, why.c_str());
    }
    const bool ok = WriteTable(std::move(disk), prepared);
    FormatLog("%d:InitDisk() end...\n", Step());
    return ok;
}

bool CFormatDisk::WriteTable(std::unique_ptr<platform::StorageDevice> disk, Prepared* prepared) {
    auto capacity = disk->capacityBytes();
    auto sector = disk->logicalSectorSize();
    if (!capacity || !sector) {
        return SetError("InitDisk()-->Get disk Geometry error, %s",
                        (!capacity ? capacity.status : sector.status).message.c_str());
    }
    if (capacity.value < kMiB) return SetError("InitDisk()-->Disk size is < 1MB");
    // PlanLayout yields nothing for a sector size it cannot lay out, which is reported as such.
    auto layout = PlanLayout(capacity.value, sector.value, random_);
    if (!layout) {
        return SetError("InitDisk()-->Get disk Geometry error, %u-byte sectors are not supported",
                        sector.value);
    }
    // Nothing is written for a file system that cannot be made afterwards.
    std::optional<FileSystemKind> fileSystem =
        fileSystem_ ? FileSystemFromName(*fileSystem_)
                    : DefaultFileSystem(capacity.value >> kSizeShiftMiB);
    // This default text covers a name FileSystemFromName does not know; CanMakeFileSystem may
    // replace it with its own reason.
    std::string why = "unknown file system";
    if (!fileSystem || !CanMakeFileSystem(*fileSystem, sector.value, &why))
        return SetError("InitDisk()-->Create disk error, %s", why.c_str());

    // Its volumes are unmounted and no one else opens it until the format is done.
    if (platform::Status s = disk->lockExclusive(); !s) {
        FormatLog("%d:InitDisk()->LockExclusive() error, %s\n", Step(), s.message.c_str());
        return SetError("InitDisk()-->Create disk error, %s", s.message.c_str());
    }
    // prepared owns the disk from here, so each failure below releases it through ReleaseDisk.
    prepared->disk = std::move(disk);
    prepared->layout = *layout;
    prepared->diskBytes = capacity.value;
    prepared->fileSystem = *fileSystem;

    if (layout->style == PartitionStyle::Gpt) {
        FormatLog("%d:InitDisk()->CreateDiskGpt()...\n", Step());
        if (platform::Status s = WritePartitionTable(*prepared->disk, *layout); !s) {
            FormatLog("%d:CreateDiskGpt()->IOCTL_DISK_SET_DRIVE_LAYOUT_EX error, %s\n", Step(),
                      s.message.c_str());
            ReleaseDisk(*prepared);
            return false;
        }
    } else {
        FormatLog("%d:Signature = %d\n", Step(), static_cast<int>(layout->mbrSignature));
        if (platform::Status s = WritePartitionTable(*prepared->disk, *layout); !s) {
            FormatLog("%d:InitDisk()->SetDiskLayOutEx() error, %s\n", Step(), s.message.c_str());
            ReleaseDisk(*prepared);
            return SetError("InitDisk()-->Set disk layout error, %s", s.message.c_str());
        }
    }
    wait_(1000ms);
    return true;
}

bool CFormatDisk::CMDFormat(Prepared& prepared) {
    const uint64_t mebibytes = prepared.diskBytes >> kSizeShiftMiB;
    const FileSystemJob job =
        DataPartitionJob(prepared.layout, prepared.fileSystem, label_.value_or(std::string()),
                         WantsLargeAllocationUnit(mebibytes));
    const FileSystemOutcome outcome = MakeFileSystemOnRegion(*prepared.disk, job, tools_);
    if (outcome.timedOut) FormatLog("%d:CreateProcess timeout.\n", Step());
    bool formatted = outcome.ok;
    // A failed run of the tool sets error text only when its exit code is negative; a timeout is
    // only logged.
    if (!outcome.ok && !outcome.timedOut && outcome.exitCode < 0) {
        SetError("CMDFormat()->CreateProcess(%s) error, err:%s",
                 tools_.programFor(job.kind).c_str(), outcome.message.c_str());
    }
    if (formatted) {
        if (platform::Status s = prepared.disk->flush(); !s) {
            // SetError returns false, so a failed flush turns the result into a failure.
            formatted = SetError("CMDFormat()-->Flush error, %s", s.message.c_str());
        } else {
            wait_(500ms);
        }
    }
    formatResult_ = formatted ? 1 : 0;
    return formatted;
}

void CFormatDisk::ReleaseDisk(Prepared& prepared) {
    // Does nothing once the disk is gone, so a second call changes nothing.
    if (!prepared.disk) return;
    if (platform::Status s = ReleaseRepartitionedDisk(*prepared.disk); !s)
        FormatLog("%d:InitDisk()->re-reading the partitions, %s\n", Step(), s.message.c_str());
    prepared.disk.reset();
}

}  // namespace vaultora
