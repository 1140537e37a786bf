/*
 * Erases a drive and gives it a new volume. Run first looks up the drive's mounted volume, then
 * picks a worker by the drive's command route: the bridge's own erase, or a format of every active
 * namespace by pass-through. Both workers refuse a missing entry or a system drive before opening
 * anything. They then take the drive through takeDrive, which opens it, checks that it is still
 * the listed drive and locks it for exclusive use. After a worker succeeds, formatDrive writes an
 * exFAT volume labelled with the drive's name, and it opens the drive only while it is still the
 * same one.
 */
#include "erase.h"

#include <cstring>
#include <vector>

#include "device/bridge/bridge_commands.h"
#include "device/format/format_disk.h"
#include "device/report/device_errors.h"
#include "device/report/device_failure.h"
#include "device/report/trace_log.h"
#include "device/table/drive_identity.h"
#include "device/transport/command_route.h"
#include "device/transport/command_status.h"
#include "device/transport/drive_commands.h"
#include "device/transport/namespace_format.h"
#include "device/wire/bridge_blocks.h"
#include "platform/enumeration.h"

namespace sealcore {

using namespace std::chrono_literals;

namespace {

// A drive listed before its system volume was mounted is refused all the same.
bool holdsSystem(const DeviceEntry& entry) {
    // Checks the entry's flag and also asks the platform about the number now, so either one
    // refuses the drive.
    return entry.systemVolume || platform::holdsRunningSystem(entry.physicalNumber);
}

// The drive opened and taken for exclusive use (its volumes unmounted), or
// 200106 and why: nothing has been written then.
platform::Result<std::unique_ptr<platform::StorageDevice>> takeDrive(const DeviceEntry& entry) {
    using Taken = platform::Result<std::unique_ptr<platform::StorageDevice>>;
    // This text only names the drive in failure messages: the device path when the route opens by
    // it and one is known, else "physicaldrive" with the number.
    const std::string path =
        RouteFor(entry.commandPath).opensByDevicePath() && !entry.devicePath.empty()
            ? entry.devicePath
            : "physicaldrive" + std::to_string(entry.physicalNumber);
    auto opened = platform::openDisk(entry.physicalNumber, platform::Access::ReadWrite);
    if (!opened || !opened.value) {
        return Taken::failure(DeviceFailure(kOpenDriveFailed, "Error:%d Open %s error.",
                                            opened.status.error, path.c_str()));
    }
    // The number may name another disk since the table was filled: its
    // volumes are not even unmounted then.
    if (!IsSameDrive(opened.value.get(), entry)) return Taken::failure(kOpenDriveFailed);
    // Locking comes after the identity check, so another disk is never taken for exclusive use.
    if (platform::Status s = opened.value->lockExclusive(); !s) {
        return Taken::failure(DeviceFailure(kOpenDriveFailed, "Error:%d Lock %s error: %s", s.error,
                                            path.c_str(), s.message.c_str()));
    }
    // Handed back still locked; each worker calls unlockExclusive before it ends.
    return opened;
}

}  // namespace

// Progress runs 0, 20, 30 and 60 here. The lock is dropped and the handle closed before the final
// three-second wait, whatever the erase gave.
platform::Status EraseTask::EraseViaBridge(int, const DeviceEntry* entry) {
    if (!entry) return platform::Status::failure(kEraseNoEntry);
    if (holdsSystem(*entry)) return platform::Status::failure(kSystemVolumeDrive);
    auto taken = takeDrive(*entry);
    if (!taken) return taken.status;
    std::unique_ptr<platform::StorageDevice> disk = std::move(taken.value);

    Progress(0);
    sleep_(1000ms);
    Progress(20);
    const platform::Status erased = EraseBridge(disk.get());
    Progress(30);
    disk->unlockExclusive();
    disk.reset();
    sleep_(3000ms);
    Progress(60);
    if (erased) return erased;
    return DeviceFailure(kEraseFailed, "eraseDisk: drive %d: bridge erase: %s",
                         entry->physicalNumber, erased.message.c_str());
}

// Unlike the bridge worker, this one sends progress 0 before the refusals; the formats then report
// their own percent through Progress.
platform::Status EraseTask::EraseViaPassThrough(int, const DeviceEntry* entry) {
    Progress(0);
    if (!entry) return platform::Status::failure(kEraseNoEntry);
    if (holdsSystem(*entry)) return platform::Status::failure(kSystemVolumeDrive);
    auto taken = takeDrive(*entry);
    if (!taken) return taken.status;
    std::unique_ptr<platform::StorageDevice> disk = std::move(taken.value);

    DriveHandle drive{disk.get(), disk.get(), entry->commandPath, entry->controllerCode};
    const platform::Status formatted = FormatActiveNamespaces(
        drive,
        [](const DriveHandle& d, uint32_t id, uint32_t cdw10, NvmeCompletion* completion) {
            return NvmeFormat(&d, id, cdw10, completion);
        },
        [this](int percent) { Progress(percent); });
    // The system learns the drive's new state whatever became of the formats.
    platform::Status outcome = formatted;
    if (!formatted) {
        outcome = DeviceFailure(kEraseFailed, "eraseDisk: drive %d: format: %s",
                                entry->physicalNumber, formatted.message.c_str());
    }
    // Partitions are re-read even after a failed format; a failed re-read replaces any format
    // failure as the outcome.
    if (platform::Status s = disk->rereadPartitions(); !s) {
        outcome = DeviceFailure(kEraseFailed, "Error:%d re-reading the partitions: %s", s.error,
                                s.message.c_str());
    }
    disk->unlockExclusive();
    return outcome;
}

bool FindFixedLetterOfDisk(int driveNumber, std::string* root) {
    return GetLetterFromPhyNum(driveNumber, root);
}

int GetDiskNumberOfLetter(const std::string& root) {
    return GetPhyNumFromLetter(root);
}

namespace {

// expected: when set, the formatter opens the drive only while it is still
// that entry's drive.
platform::Status formatDrive(int choice, int driveNumber, const std::string& label,
                             std::string* root, std::shared_ptr<const DeviceEntry> expected,
                             const platform::Sleeper& sleep) {
    CFormatDisk formatter;
    formatter.SetSleeper(sleep);
    if (expected) {
        // A drive that opens but is not the expected one is dropped and answered as ENODEV; a
        // failed open passes through unchanged.
        formatter.SetDiskOpener([expected](int n) {
            auto opened = platform::openDisk(n, platform::Access::ReadWrite);
            if (opened && opened.value && !IsSameDrive(opened.value.get(), *expected))
                return platform::Result<std::unique_ptr<platform::StorageDevice>>::failure(
                    ENODEV, "drive " + std::to_string(n) + " is not the erased drive");
            return opened;
        });
    }
    // The label goes to the tool, so it lands on this drive's new volume and no other.
    formatter.SetTask(driveNumber, root, 0, std::string(choice == 1 ? "NTFS" : "exFAT"), label);
    sleep(500ms);
    return formatter.Start();
}

}  // namespace

// No identity check here, and the status is cut down to 1 or 0.
int FormatSelectedDisk(int choice, int driveNumber, const std::string& label, std::string* root) {
    return formatDrive(choice, driveNumber, label, root, nullptr, DeviceSleep).ok() ? 1 : 0;
}

platform::Status EraseTask::Run(const std::shared_ptr<const DeviceEntry>& drive, int mode) {
    const int number = drive->physicalNumber;
    std::string root;
    // Up to three looks, with a second's wait before the second and the third. If none finds a
    // volume, root is passed to the formatter anyway.
    for (int tries = 0; tries < 3; ++tries) {
        if (tries > 0) sleep_(1000ms);
        if (FindFixedLetterOfDisk(number, &root)) break;
    }

    // The route picks the worker: ATA-carrying routes use the bridge erase, the others the
    // namespace formats.
    platform::Status erased = RouteFor(drive->commandPath).carriesAta()
                                  ? EraseViaBridge(mode, drive.get())
                                  : EraseViaPassThrough(mode, drive.get());
    // Only an erase that went through is followed by the new volume.
    if (erased) {
        const std::string name = drive->status().deviceName;
        sleep_(1000ms);
        // choice 0 gives exFAT. Passing drive makes the formatter refuse a disk that is no longer
        // this entry's.
        const platform::Status formatted = formatDrive(0, number, name, &root, drive, sleep_);
        if (!formatted) {
            erased = platform::Status::failure(
                kEraseFailed, Because("the new volume after the erase", formatted).message);
        }
    }
    // Sent after success or failure alike, so the caller always sees the end.
    Progress(100);
    return erased;
}

}  // namespace sealcore
