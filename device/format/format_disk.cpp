#include "format_disk.h"

#include <cstdarg>
#include <cstring>
#include <thread>

#include "device_sleep.h"
#include "partition_writer.h"
#include "platform/enumeration.h"
#include "trace_log.h"

using namespace std::chrono_literals;

namespace {

std::string rootOf(const std::filesystem::path& mountPoint) {
    std::string root = mountPoint.string();
    if (root.empty() || root.back() != '/') root += '/';
    return root;
}

std::string normalRoot(std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

}  // namespace

bool GetLetterFromPhyNum(int driveNumber, std::string* root) {
    auto disks = platform::listDisks();
    if (!disks) return false;
    for (const auto& disk : disks.value) {
        if (disk.driveNumber != driveNumber) continue;
        for (const auto& v : disk.volumes) {
            if (v.medium != platform::VolumeMedium::Fixed || v.mountPoint.empty()) continue;
            if (root) *root = rootOf(v.mountPoint);
            return true;
        }
    }
    return false;
}

int GetPhyNumFromLetter(const std::string& root) {
    auto disks = platform::listDisks();
    if (!disks) {
        std::fprintf(stderr, "CreateFile() Error: %ld\n", long(disks.status.error));
        return -1;
    }
    const std::string wanted = normalRoot(root);
    for (const auto& disk : disks.value) {
        for (const auto& v : disk.volumes) {
            if (!v.mountPoint.empty() && normalRoot(v.mountPoint.string()) == wanted)
                return v.driveNumber;
        }
    }
    std::fprintf(stderr, "CreateFile() Error: %ld\n", long(ENOENT));
    return -1;
}

CFormatDisk::CFormatDisk(FormatFlavor flavor)
    : flavor_(flavor),
      openDisk_([](int n) { return platform::openDisk(n, platform::Access::ReadWrite); }),
      findVolume_(GetLetterFromPhyNum),
      random_(SystemRandomBytes) {}

CFormatDisk::~CFormatDisk() = default;

void CFormatDisk::SetTask(int driveNumber, std::string* root, int stepId,
                          std::optional<std::string> fileSystem, std::optional<std::string> label) {
    driveNumber_ = driveNumber;
    root_ = root;
    stepId_ = stepId;
    fileSystem_ = std::move(fileSystem);
    label_ = std::move(label);
    running_ = 0;
    stopRequested_ = 0;
    result_ = 0;
    done_ = 1;
}

void CFormatDisk::Start() {
    running_ = 1;
    done_ = 0;
    std::thread worker([this] { Run(); });
    worker.join();
}

void CFormatDisk::Run() {
    for (int attempt = 0; attempt < flavor_.attempts; ++attempt) {
        if (FormatDisk(driveNumber_, root_)) break;
        if (stopRequested_ || !running_) break;
        sleep_(500ms);
        FormatLog("%d:Retry %d format disk\n", Step(), attempt);
    }
    done_ = 1;
}

int CFormatDisk::FormatDisk(int driveNumber, std::string* root) {
    FormatLog("%d:FormatDisk start()...\n", Step());
    Prepared prepared;
    {
        std::lock_guard<std::mutex> lock(PartitioningLock());
        if (!InitDisk(driveNumber, &prepared)) return 0;
    }
    const int result = CMDFormat(prepared);
    ReleaseDisk(prepared);

    if (result) {
        std::string found;
        bool haveRoot = false;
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

std::unique_ptr<platform::StorageDevice> CFormatDisk::OpenPhyDisk(int driveNumber,
                                                                  std::string* error) {
    auto opened = openDisk_ ? openDisk_(driveNumber)
                            : platform::Result<std::unique_ptr<platform::StorageDevice>>::failure(
                                  ENODEV, "no way to open drives");
    if (!opened || !opened.value) {
        if (error) *error = opened.status.message;
        return nullptr;
    }
    return std::move(opened.value);
}

std::optional<FileSystemKind> CFormatDisk::ChosenFileSystem(uint64_t diskBytes) const {
    if (!fileSystem_) return DefaultFileSystem(diskBytes >> flavor_.sizeShift);
    return FileSystemFromName(*fileSystem_);
}

bool CFormatDisk::SetError(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    errorText_ = text;
    TraceLog(kTraceError, "%s\n", text);
    return false;
}

int CFormatDisk::InitDisk(int driveNumber, Prepared* prepared) {
    FormatLog("%d:InitDisk() start...\n", Step());
    if (platform::holdsRunningSystem(driveNumber)) {
        FormatLog("%d:InitDisk()->phydrive%d holds the running system\n", Step(), driveNumber);
        return SetError("InitDisk()-->Physicaldrive%d holds the running system", driveNumber);
    }
    std::string error;
    std::unique_ptr<platform::StorageDevice> disk;
    for (int tries = 0; tries < 3 && !disk; ++tries) {
        if (tries > 0 && !flavor_.traceEachFailure) sleep_(500ms);
        disk = OpenPhyDisk(driveNumber, &error);
        if (!disk && flavor_.traceEachFailure) {
            sleep_(500ms);
            FormatLog("%d:InitDisk()->%d retry to open phydrive%d, %s\n", Step(), tries,
                      driveNumber, error.c_str());
        }
    }
    if (!disk) {
        FormatLog("%d:InitDisk()->Open phydrive%d error, %s\n", Step(), driveNumber, error.c_str());
        return SetError("InitDisk()-->Open Physicaldrive%d error, %s", driveNumber, error.c_str());
    }
    const bool written = WriteTable(std::move(disk), prepared);
    FormatLog("%d:InitDisk() end...\n", Step());
    return written ? 1 : 0;
}

bool CFormatDisk::WriteTable(std::unique_ptr<platform::StorageDevice> disk, Prepared* prepared) {
    auto capacity = disk->capacityBytes();
    auto sector = disk->logicalSectorSize();
    if (!capacity || !sector) {
        return SetError("InitDisk()-->Get disk Geometry error, %s",
                        (!capacity ? capacity.status : sector.status).message.c_str());
    }
    if (capacity.value < kMiB) return SetError("InitDisk()-->Disk size is < 1MB");
    auto layout = PlanLayout(capacity.value, sector.value, random_);
    if (!layout) {
        return SetError("InitDisk()-->Get disk Geometry error, %u-byte sectors are not supported",
                        sector.value);
    }
    // Nothing is written for a file system that cannot be made afterwards.
    auto fileSystem = ChosenFileSystem(capacity.value);
    std::string why = "unknown file system";
    if (!fileSystem || !CanMakeFileSystem(*fileSystem, sector.value, &why))
        return SetError("InitDisk()-->Create disk error, %s", why.c_str());

    // Its volumes are unmounted and no one else may open it until we are done.
    if (platform::Status s = disk->lockExclusive(); !s) {
        FormatLog("%d:InitDisk()->LockExclusive() error, %s\n", Step(), s.message.c_str());
        return SetError("InitDisk()-->Create disk error, %s", s.message.c_str());
    }
    prepared->disk = std::move(disk);
    prepared->layout = *layout;
    prepared->diskBytes = capacity.value;
    prepared->fileSystem = *fileSystem;

    if (layout->style == PartitionStyle::Mbr) {
        FormatLog("%d:Signature = %d\n", Step(), static_cast<int>(layout->mbrSignature));
        if (platform::Status s = WritePartitionTable(*prepared->disk, *layout); !s) {
            FormatLog("%d:InitDisk()->SetDiskLayOutEx() error, %s\n", Step(), s.message.c_str());
            ReleaseDisk(*prepared);
            return SetError("InitDisk()-->Set disk layout error, %s", s.message.c_str());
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
            return false;
        }
    }
    sleep_(1000ms);
    return true;
}

int CFormatDisk::CMDFormat(Prepared& prepared) {
    const uint64_t units = prepared.diskBytes >> flavor_.sizeShift;
    // The drive's name survives as far as the file system's label holds it.
    std::string changed;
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
    if (!outcome.ok && !outcome.timedOut && outcome.exitCode < 0) {
        SetError("CMDFormat()->CreateProcess(%s) error, err:%s",
                 tools_.programFor(job.kind).c_str(), outcome.message.c_str());
    }
    if (outcome.labelDropped && outcome.ok)
        TraceLog(kTraceError, "format: the label was refused; the volume has none\n");
    int result = 0;
    if (outcome.ok) {
        if (platform::Status flushed = prepared.disk->flush(); !flushed) {
            SetError("CMDFormat()-->Flush error, %s", flushed.message.c_str());
        } else {
            result = 1;
            sleep_(500ms);
        }
    }
    result_ = result;
    return result;
}

// The system reads the new table (written even when a later step failed) and
// the drive's exclusive use ends.
void CFormatDisk::ReleaseDisk(Prepared& prepared) {
    if (!prepared.disk) return;
    if (platform::Status s = ReleaseRepartitionedDisk(*prepared.disk); !s)
        TraceLog(kTraceError, "format: re-reading the partitions: %s\n", s.message.c_str());
    prepared.disk.reset();
}
