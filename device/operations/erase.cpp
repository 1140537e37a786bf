#include "erase.h"

#include <cstring>
#include <vector>

#include "bridge_blocks.h"
#include "bridge_commands.h"
#include "command_route.h"
#include "device_errors.h"
#include "drive_commands.h"
#include "drive_identity.h"
#include "format_disk.h"
#include "namespace_format.h"
#include "platform/enumeration.h"
#include "trace_log.h"

using namespace std::chrono_literals;

namespace {

// A drive listed before its system volume was mounted is refused all the same.
bool holdsSystem(const DeviceEntry& entry) {
    return entry.systemVolume || platform::holdsRunningSystem(entry.physicalNumber);
}

// The drive opened and taken for exclusive use (its volumes unmounted), or
// null with the reason traced: nothing has been written then.
std::unique_ptr<platform::StorageDevice> takeDrive(const DeviceEntry& entry) {
    const std::string path =
        RouteFor(entry.commandPath).isNvmeMiniport() && !entry.devicePath.empty()
            ? entry.devicePath
            : "physicaldrive" + std::to_string(entry.physicalNumber);
    auto opened = platform::openDisk(entry.physicalNumber, platform::Access::ReadWrite);
    if (!opened || !opened.value) {
        TraceLog(kTraceError, "Error:%d Open %s error.\n", opened.status.error, path.c_str());
        return nullptr;
    }
    // The number may name another disk since the table was filled: its
    // volumes are not even unmounted then.
    if (!IsSameDrive(opened.value.get(), entry)) return nullptr;
    if (platform::Status s = opened.value->lockExclusive(); !s) {
        TraceLog(kTraceError, "Error:%d Lock %s error: %s\n", s.error, path.c_str(),
                 s.message.c_str());
        return nullptr;
    }
    return std::move(opened.value);
}

}  // namespace

int EraseTask::EraseViaBridge(int, const DeviceEntry* entry) {
    if (!entry) return kEraseNoEntry;
    if (holdsSystem(*entry)) return kSystemVolumeDrive;
    auto disk = takeDrive(*entry);
    if (!disk) return kOpenDriveFailed;

    Progress(0);
    sleep_(1000ms);
    Progress(20);
    const int code = EraseBridge(disk.get()) ? kDeviceOk : kEraseFailed;
    Progress(30);
    disk->unlockExclusive();
    disk.reset();
    sleep_(3000ms);
    Progress(60);
    return code;
}

int EraseTask::EraseViaPassThrough(int, const DeviceEntry* entry) {
    Progress(0);
    if (!entry) return kEraseNoEntry;
    if (holdsSystem(*entry)) return kSystemVolumeDrive;
    auto disk = takeDrive(*entry);
    if (!disk) return kOpenDriveFailed;

    DriveHandle drive{disk.get(), disk.get(), entry->commandPath, entry->controllerCode};
    bool ok = FormatActiveNamespaces(
        drive,
        [](const DriveHandle& d, uint32_t id, uint32_t cdw10, NvmeCompletion* completion) {
            return NvmeFormat(&d, id, cdw10, completion);
        },
        [this](int percent) { Progress(percent); });
    // The system learns the drive's new state whatever became of the formats.
    if (platform::Status s = disk->rereadPartitions(); !s) {
        TraceLog(kTraceError, "Error:%d re-reading the partitions: %s\n", s.error,
                 s.message.c_str());
        ok = false;
    }
    disk->unlockExclusive();
    return ok ? kDeviceOk : kEraseFailed;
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
int formatDrive(int choice, int driveNumber, const std::string& label, std::string* root,
                std::shared_ptr<const DeviceEntry> expected, const DeviceSleeper& sleep) {
    CFormatDisk formatter;
    formatter.SetSleeper(sleep);
    if (expected) {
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
    formatter.Start();
    while (!formatter.IsDone()) sleep(500ms);
    return formatter.GetResult();
}

}  // namespace

int FormatSelectedDisk(int choice, int driveNumber, const std::string& label, std::string* root) {
    return formatDrive(choice, driveNumber, label, root, nullptr, DeviceSleep);
}

int EraseTask::Run(const std::shared_ptr<const DeviceEntry>& drive, int mode) {
    const int number = drive->physicalNumber;
    std::string root;
    for (int tries = 0; tries < 3; ++tries) {
        if (tries > 0) sleep_(1000ms);
        if (FindFixedLetterOfDisk(number, &root)) break;
    }

    int code = RouteFor(drive->commandPath).carriesAta() ? EraseViaBridge(mode, drive.get())
                                                         : EraseViaPassThrough(mode, drive.get());
    // Only an erase that went through is followed by the new volume.
    if (code == kDeviceOk) {
        const std::string name = drive->status().deviceName;
        sleep_(1000ms);
        if (!formatDrive(0, number, name, &root, drive, sleep_)) code = kEraseFailed;
    }
    Progress(100);
    return code;
}
