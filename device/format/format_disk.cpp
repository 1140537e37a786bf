/*
 * Turns a drive into one formatted volume and reports why when it cannot. Start runs Run on a
 * worker thread and joins it, so it blocks until the run ends. Run repeats FormatDisk up to
 * flavor_.attempts times. FormatDisk holds the process-wide partitioning lock only while InitDisk
 * opens the drive, checks its geometry and file system, takes it exclusively and writes the table.
 * CMDFormat then makes the file system, ReleaseDisk hands the drive back, and the volume finder
 * looks for the new mount root. Prepared carries the held disk, layout, size and file system from
 * InitDisk to the later steps.
 */
#include "format_disk.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "device/discovery/drive_volumes.h"
#include "device/report/device_failure.h"
#include "device/report/trace_log.h"
#include "device/transport/device_sleep.h"
#include "partition_writer.h"
#include "platform/enumeration.h"

namespace sealcore {

using namespace std::chrono_literals;

// An empty root from FirstVolumeRoot means no volume is mounted. root may be null when the caller
// only asks whether a volume exists.
bool GetLetterFromPhyNum(int driveNumber, std::string* root) {
    const std::string found = FirstVolumeRoot(driveNumber);
    if (found.empty()) return false;
    if (root) *root = found;
    return true;
}

int GetPhyNumFromLetter(const std::string& root) {
    // Both failures print a number to standard error in the same line form. A failed listing
    // answers -1, the same as a root that lies on no disk.
    auto disks = platform::listDisks();
    if (!disks) {
        std::fprintf(stderr, "CreateFile() Error: %ld\n", long(disks.status.error));
        return -1;
    }
    const int number = DriveOfVolumeRoot(disks.value, root);
    if (number < 0) std::fprintf(stderr, "CreateFile() Error: %ld\n", long(ENOENT));
    return number;
}

// By default drives are opened read-write and volumes are found by GetLetterFromPhyNum.
// SetDiskOpener and SetVolumeFinder replace both.
CFormatDisk::CFormatDisk(FormatFlavor flavor)
    : flavor_(flavor),
      openDisk_([](int n) { return platform::openDisk(n, platform::Access::ReadWrite); }),
      findVolume_(GetLetterFromPhyNum) {}

CFormatDisk::~CFormatDisk() = default;

void CFormatDisk::SetTask(int driveNumber, std::string* root, int stepId,
                          std::optional<std::string> fileSystem, std::optional<std::string> label) {
    driveNumber_ = driveNumber;
    root_ = root;
    stepId_ = stepId;
    fileSystem_ = std::move(fileSystem);
    label_ = std::move(label);
    // A new task starts idle: not running, no stop asked, and done until Start runs.
    running_ = 0;
    stopRequested_ = 0;
    done_ = 1;
}

// running_ and done_ are set before the thread starts. outcome can be captured by reference
// because join returns before outcome is read.
platform::Status CFormatDisk::Start() {
    running_ = 1;
    done_ = 0;
    platform::Status outcome;
    std::thread worker([this, &outcome] { outcome = Run(); });
    worker.join();
    return outcome;
}

platform::Status CFormatDisk::Run() {
    // This failure is answered only when flavor_.attempts is 0 or less, so the loop never runs.
    platform::Status outcome = platform::Status::failure(ECANCELED, "no attempt made");
    std::string text;
    for (int attempt = 0; attempt < flavor_.attempts; ++attempt) {
        outcome = FormatDisk(driveNumber_, root_);
        if (outcome) break;
        // text keeps the last non-empty failure text. For example, attempt 0 fails with an open
        // error and attempt 1 fails with EIO and no text: the answer is EIO with attempt 0's text.
        if (outcome.message.empty()) {
            outcome.message = text;
        } else {
            text = outcome.message;
        }
        // A stop request or a cleared running_ ends the retries at once, without the pause.
        if (stopRequested_ || !running_) break;
        sleep_(500ms);
        // The logged number is the index of the attempt that failed, so the first retry logs
        // "Retry 0".
        FormatLog("%d:Retry %d format disk\n", Step(), attempt);
    }
    done_ = 1;
    return outcome;
}

platform::Status CFormatDisk::FormatDisk(int driveNumber, std::string* root) {
    FormatLog("%d:FormatDisk start()...\n", Step());
    Prepared prepared;
    {
        // The lock covers only the table write. The file system is made after the lock is
        // released.
        std::lock_guard<std::mutex> lock(PartitioningLock());
        // On failure, prepared holds no disk. WriteTable releases it itself when the table write
        // fails, and a handle that was opened but never locked is dropped with its unique_ptr.
        if (platform::Status s = Record(InitDisk(driveNumber, &prepared)); !s) return s;
    }
    const platform::Status result = Record(CMDFormat(prepared));
    // Runs whether or not the file system was made, so the table is always re-read and exclusive
    // use always ends.
    ReleaseDisk(prepared);

    if (result) {
        std::string found;
        bool haveRoot = false;
        // At most three looks, with 1 s before the second and the third. A finder that is not set
        // counts as finding nothing each time.
        for (int tries = 0; tries < 3 && !haveRoot; ++tries) {
            if (tries > 0) sleep_(1000ms);
            haveRoot = findVolume_ && findVolume_(driveNumber, &found);
        }
        // A volume the system leaves unmounted is still formatted; the root
        // stays as it was rather than naming some other drive's volume.
        if (haveRoot && root) *root = found;
        if (!haveRoot)
            FormatLog("%d:FormatDisk()->GetLetterFromPhyNum() error, %s\n", Step(),
                      "the new volume is not mounted");
    }
    FormatLog("%d:FormatDisk end()...\n", Step());
    return result;
}

platform::Result<std::unique_ptr<platform::StorageDevice>> CFormatDisk::OpenPhyDisk(
    int driveNumber) {
    using Opened = platform::Result<std::unique_ptr<platform::StorageDevice>>;
    if (!openDisk_) return Opened::failure(ENODEV, "no way to open drives");
    Opened opened = openDisk_(driveNumber);
    // A success that carries no device becomes ENODEV, so callers may dereference value whenever
    // the result is ok.
    if (opened && !opened.value) return Opened::failure(ENODEV);
    return opened;
}

std::optional<FileSystemKind> CFormatDisk::ChosenFileSystem(uint64_t diskBytes) const {
    // Size is counted in the flavor's units: with sizeShift 30, a 64 GiB disk gives 64. A name
    // FileSystemFromName does not know gives nullopt, which WriteTable refuses with EINVAL.
    if (!fileSystem_) return DefaultFileSystem(diskBytes >> flavor_.sizeShift);
    return FileSystemFromName(*fileSystem_);
}

platform::Status CFormatDisk::Record(platform::Status outcome) {
    if (!outcome.ok() && !outcome.message.empty()) {
        // The cut applies to the returned status as well as the trace. Successes and failures
        // without text pass through unchanged and are not traced.
        outcome.message.resize(std::min<size_t>(outcome.message.size(), 511));
        TraceLog(kTraceError, "%s\n", outcome.message.c_str());
    }
    return outcome;
}

platform::Status CFormatDisk::InitDisk(int driveNumber, Prepared* prepared) {
    FormatLog("%d:InitDisk() start...\n", Step());
    // Checked before the drive is opened at all.
    if (platform::holdsRunningSystem(driveNumber)) {
        FormatLog("%d:InitDisk()->phydrive%d holds the running system\n", Step(), driveNumber);
        return DeviceFailure(EBUSY, "InitDisk()-->Physicaldrive%d holds the running system",
                             driveNumber);
    }
    platform::Result<std::unique_ptr<platform::StorageDevice>> opened;
    // Stops at the first opened device, after at most three tries. The default flavor pauses
    // before the second and third tries. traceEachFailure pauses after every failed try, the last
    // included, and then logs a line.
    for (int tries = 0; tries < 3 && !opened.value; ++tries) {
        if (tries > 0 && !flavor_.traceEachFailure) sleep_(500ms);
        opened = OpenPhyDisk(driveNumber);
        if (!opened && flavor_.traceEachFailure) {
            sleep_(500ms);
            FormatLog("%d:InitDisk()->%d retry to open phydrive%d, %s\n", Step(), tries,
                      driveNumber, opened.status.message.c_str());
        }
    }
    if (!opened) {
        const char* error = opened.status.message.c_str();
        FormatLog("%d:InitDisk()->Open phydrive%d error, %s\n", Step(), driveNumber, error);
        return DeviceFailure(opened.status.error, "InitDisk()-->Open Physicaldrive%d error, %s",
                             driveNumber, error);
    }
    // WriteTable takes ownership of the handle. From here, a failure leaves nothing for the caller
    // to release.
    platform::Status written = WriteTable(std::move(opened.value), prepared);
    FormatLog("%d:InitDisk() end...\n", Step());
    return written;
}

platform::Status CFormatDisk::WriteTable(std::unique_ptr<platform::StorageDevice> disk,
                                         Prepared* prepared) {
    auto capacity = disk->capacityBytes();
    auto sector = disk->logicalSectorSize();
    if (!capacity || !sector) {
        // When both queries fail, the capacity's error is the one reported.
        const platform::Status& s = !capacity ? capacity.status : sector.status;
        return DeviceFailure(s.error, "InitDisk()-->Get disk Geometry error, %s",
                             s.message.c_str());
    }
    if (capacity.value < kMiB) return DeviceFailure(ENOSPC, "InitDisk()-->Disk size is < 1MB");
    // A plan that comes back empty is reported as an unsupported sector size.
    auto layout = PlanLayout(capacity.value, sector.value, SystemRandomBytes);
    if (!layout) {
        return DeviceFailure(
            ENOTSUP, "InitDisk()-->Get disk Geometry error, %u-byte sectors are not supported",
            sector.value);
    }
    // Nothing is written for a file system that cannot be made afterwards.
    auto fileSystem = ChosenFileSystem(capacity.value);
    // Checked before anything is written, so a drive never gets a new table that no file system
    // can follow.
    const platform::Status can = fileSystem
                                     ? CanMakeFileSystem(*fileSystem, sector.value)
                                     : platform::Status::failure(EINVAL, "unknown file system");
    if (!can)
        return DeviceFailure(can.error, "InitDisk()-->Create disk error, %s", can.message.c_str());

    // Its volumes are unmounted and no one else may open it until we are done.
    if (platform::Status s = disk->lockExclusive(); !s) {
        FormatLog("%d:InitDisk()->LockExclusive() error, %s\n", Step(), s.message.c_str());
        return DeviceFailure(s.error, "InitDisk()-->Create disk error, %s", s.message.c_str());
    }
    // prepared is filled only once the lock is held, so any later ReleaseDisk unlocks a disk that
    // really is locked.
    prepared->disk = std::move(disk);
    prepared->layout = *layout;
    prepared->diskBytes = capacity.value;
    prepared->fileSystem = *fileSystem;

    if (layout->style == PartitionStyle::Mbr) {
        FormatLog("%d:Signature = %d\n", Step(), static_cast<int>(layout->mbrSignature));
        if (platform::Status s = WritePartitionTable(*prepared->disk, *layout); !s) {
            FormatLog("%d:InitDisk()->SetDiskLayOutEx() error, %s\n", Step(), s.message.c_str());
            // ReleaseDisk re-reads, unlocks and resets prepared->disk, so the ReleaseDisk in
            // FormatDisk is never reached for this disk.
            ReleaseDisk(*prepared);
            return DeviceFailure(s.error, "InitDisk()-->Set disk layout error, %s",
                                 s.message.c_str());
        }
    } else {
        FormatLog("%d:InitDisk()->CreateDiskGpt()...\n", Step());
        if (platform::Status s = WritePartitionTable(*prepared->disk, *layout); !s) {
            // This path leaves the error text as it was.
            if (flavor_.traceEachFailure)
                FormatLog("%d:CreateDiskGpt()->IOCTL_DISK_SET_DRIVE_LAYOUT_EX error, %s\n", Step(),
                          s.message.c_str());
            TraceLog(kTraceError, "InitDisk: GPT: %s\n", s.message.c_str());
            ReleaseDisk(*prepared);
            // Only the error number is returned, with no text. Record traces nothing for it, and
            // Run keeps the earlier text.
            return platform::Status::failure(s.error);
        }
    }
    // A 1 s pause after a successful table write, before the file system step.
    sleep_(1000ms);
    return platform::Status::success();
}

platform::Status CFormatDisk::CMDFormat(Prepared& prepared) {
    // The size in the flavor's units decides whether 1 MiB allocation units are asked for.
    const uint64_t units = prepared.diskBytes >> flavor_.sizeShift;
    // The drive's name survives as far as the file system's label holds it.
    std::string changed;
    // No label and an empty label are both fitted as empty.
    const std::string label = label_.value_or(std::string());
    const std::string fitted = FitLabel(prepared.fileSystem, label, &changed);
    if (!changed.empty()) {
        FormatLog("%d:CMDFormat() label \"%s\" made \"%s\" for %s: %s\n", Step(), label.c_str(),
                  fitted.c_str(), FileSystemName(prepared.fileSystem), changed.c_str());
    }
    FileSystemJob job = DataPartitionJob(prepared.layout, prepared.fileSystem, fitted,
                                         WantsLargeAllocationUnit(units));
    FileSystemOutcome outcome = MakeFileSystemOnRegion(*prepared.disk, job, tools_);
    if (outcome.timedOut) FormatLog("%d:CreateProcess timeout.\n", Step());
    platform::Status made = platform::Status::success();
    // A negative exit code without a time-out means the tool gave no exit code; that failure,
    // ECHILD, carries the message. A time-out gives ETIMEDOUT and any other tool failure gives
    // EIO, both without text; exit code 1, for example, gives EIO. The disk is flushed only after
    // success.
    if (!outcome.ok && !outcome.timedOut && outcome.exitCode < 0) {
        made = DeviceFailure(ECHILD, "CMDFormat()->CreateProcess(%s) error, err:%s",
                             tools_.programFor(job.kind).c_str(), outcome.message.c_str());
    } else if (!outcome.ok) {
        // A tool that ran and failed leaves the error text as it was.
        made = platform::Status::failure(outcome.timedOut ? ETIMEDOUT : EIO);
    } else if (platform::Status flushed = prepared.disk->flush(); !flushed) {
        made =
            DeviceFailure(flushed.error, "CMDFormat()-->Flush error, %s", flushed.message.c_str());
    }
    // A dropped label is only traced; the format still counts as a success.
    if (outcome.labelDropped && outcome.ok)
        TraceLog(kTraceError, "format: the label was refused; the volume has none\n");
    // The pause follows only a success.
    if (made) sleep_(500ms);
    return made;
}

// The system reads the new table (written even when a later step failed) and
// the drive's exclusive use ends.
void CFormatDisk::ReleaseDisk(Prepared& prepared) {
    // With no disk, whether never taken or already released, the call does nothing, so calling it
    // twice is harmless.
    if (!prepared.disk) return;
    if (platform::Status s = ReleaseRepartitionedDisk(*prepared.disk); !s)
        TraceLog(kTraceError, "format: re-reading the partitions: %s\n", s.message.c_str());
    prepared.disk.reset();
}

}  // namespace sealcore
