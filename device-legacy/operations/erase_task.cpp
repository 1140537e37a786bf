#include "operations/erase_task.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "commands/first_sector.h"
#include "commands/pass_through_variants.h"
#include "device/report/device_errors.h"
#include "device/report/device_failure.h"
#include "device/report/device_result.h"
#include "device/report/trace_log.h"
#include "device/transport/command_route.h"
#include "device/transport/command_status.h"
#include "device/transport/namespace_format.h"
#include "families/recovery/recovery_target.h"
#include "platform/enumeration.h"

namespace glimora {

// The once-a-second estimate of the security erase, on a thread of its own.
class EraseTask::Timer {
  public:
    Timer(std::chrono::milliseconds interval, std::function<void()> tick)
        : thread_([this, interval, tick = std::move(tick)] {
              std::unique_lock<std::mutex> lock(mutex_);
              while (!cv_.wait_for(lock, interval, [this] { return stopped_; })) {
                  lock.unlock();
                  tick();
                  lock.lock();
              }
          }) {}
    ~Timer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
    std::thread thread_;  // last: it starts once the rest is ready
};

namespace {

constexpr size_t kSectorBytes = 512;

// A drive listed before its system volume was mounted is refused all the same.
bool holdsSystem(const DeviceEntry& entry) {
    return entry.holdsSystemVolume || platform::holdsRunningSystem(entry.physicalNumber);
}

// The erase time of IDENTIFY word 89 or 90 in units of 2 minutes; 0 counts
// as 2, also where only its other bits are set (0x8000, 0x0100): the
// estimate divides by it.
int32_t eraseTimeValue(uint16_t word) {
    const int32_t value = word & 0x8000 ? word & 0x7FFF : word & 0xFF;
    return value == 0 ? 2 : value;
}

// The 512-byte block of the security commands: the control word and the
// password, here all zero (the user password).
std::array<uint8_t, kSectorBytes> securityBlock(uint16_t control) {
    std::array<uint8_t, kSectorBytes> block{};
    block[0] = uint8_t(control);
    block[1] = uint8_t(control >> 8);
    return block;
}

}  // namespace

EraseTask::~EraseTask() = default;

void EraseTask::Report(int done) {
    lastPercent_ = done;
    if (progress_) progress_(100, done);
}

void EraseTask::Tick() {
    const int64_t before = remainingTicks_.fetch_sub(1);
    // Past its estimate the erase stays at 100 until it ends.
    const int64_t percent = (int64_t(totalTicks_) - before + 1) * 100 / totalTicks_;
    if (progress_) progress_(100, int(std::min<int64_t>(std::max<int64_t>(percent, 0), 100)));
}

std::string EraseTask::Answer(int code) {
    code_ = code;
    return sealcore::ErrorCodeResult(code);
}

platform::Result<std::unique_ptr<platform::StorageDevice>> EraseTask::OpenForErase(
    const DeviceEntry& entry) {
    using Opened = platform::Result<std::unique_ptr<platform::StorageDevice>>;
    const std::string path = "physicaldrive" + std::to_string(entry.physicalNumber);
    const auto refused = [&path](int error) {
        return Opened::failure(
            sealcore::DeviceFailure(error, "Error:%d Open %s error.", error, path.c_str()));
    };
    // Route 7 names no device to open.
    if (!sealcore::RouteFor(entry.commandPath).namesDevice()) return refused(ENODEV);
    auto opened = platform::openDisk(entry.physicalNumber, platform::Access::ReadWrite);
    if (!opened || !opened.value) return refused(opened.status.error);
    // The number may name another disk since the table was filled: its
    // volumes are not even unmounted then.
    if (!IsListedDrive(entry, opened.value.get())) return refused(ENXIO);
    // Nothing may stay mounted on a disk whose data is about to go.
    if (platform::Status s = opened.value->lockExclusive(); !s) return refused(s.error);
    return opened;
}

platform::Result<std::unique_ptr<EraseTask::Timer>> EraseTask::StartTimer() {
    // The timer's thread may be refused by the system.
    try {
        return platform::Result<std::unique_ptr<Timer>>::of(
            std::make_unique<Timer>(tick_, [this] { Tick(); }));
    } catch (const std::system_error& e) {
        return platform::Result<std::unique_ptr<Timer>>::failure(e.code().value(), e.what());
    }
}

std::string EraseTask::SecureEraseAta(int mode, const DeviceEntry& entry,
                                      ProgressCallback progress) {
    progress_ = std::move(progress);
    const bool enhanced = mode == 1;
    if (enhanced && !entry.enhancedEraseSupported)
        return Answer(sealcore::kEnhancedEraseUnsupported);
    if (!enhanced && !entry.securitySupported) return Answer(sealcore::kSecurityUnsupported);
    if (entry.securityEnabled) return Answer(sealcore::kSecurityEnabled);
    if (entry.securityLocked || entry.securityFrozen)
        return Answer(sealcore::kSecurityLockedOrFrozen);
    if (holdsSystem(entry)) return Answer(sealcore::kSystemVolumeDrive);

    const int32_t value =
        eraseTimeValue(enhanced ? entry.enhancedEraseTime : entry.normalEraseTime);
    totalTicks_ = value * 120;
    remainingTicks_ = totalTicks_;

    auto opened = OpenForErase(entry);
    if (!opened) {
        sealcore::TraceFailure(opened.status);
        return Answer(sealcore::kOpenDriveFailed);
    }
    const std::unique_ptr<platform::StorageDevice> disk = std::move(opened.value);
    const sealcore::DriveHandle drive = entry.Handle(disk.get());

    Report(0);
    // The erase goes on without its progress ticks when no timer can run.
    auto started = StartTimer();
    if (!started)
        sealcore::TraceLog(sealcore::kTraceError, "Create Timer error, error(%d)",
                           started.status.error);
    std::unique_ptr<Timer> timer = std::move(started.value);

    int code = sealcore::kDeviceOk;
    const auto password = securityBlock(0x0100);  // user password, maximum security
    const auto erase = securityBlock(enhanced ? 0x0002 : 0x0000);
    bool passwordSet = false;
    platform::Status failed;
    if (failed = SecuritySetPassword(drive, password.data()); !failed) {
        code = sealcore::kErasePasswordFailed;
    } else {
        passwordSet = true;
        if (failed = SecurityErasePrepare(drive); !failed) {
            code = sealcore::kErasePrepareFailed;
        } else if (failed = SecurityEraseUnit(drive, erase.data(), uint32_t(totalTicks_));
                   !failed) {
            // The time-out is the drive's own estimate: shorter, and a drive
            // that keeps to it would be cut off.
            code = sealcore::kEraseUnitFailed;
        }
    }
    sealcore::TraceFailure(sealcore::Because("Secure Erase", failed));
    // A password left set would lock the drive at its next power-up.
    if (code != sealcore::kDeviceOk && passwordSet) {
        if (const platform::Status s = SecurityDisablePassword(drive, password.data()); !s) {
            sealcore::TraceLog(sealcore::kTraceError,
                               "Secure Erase: disabling the erase password failed\n");
            sealcore::TraceFailure(sealcore::Because("Secure Erase", s));
        }
    }

    if (timer) {
        std::this_thread::sleep_for(tick_);
        timer.reset();
    }
    if (code == sealcore::kDeviceOk) {
        Report(99);
        if (const platform::Status s = RefreshDiskProperties(disk.get()); !s) {
            sealcore::TraceLog(sealcore::kTraceError, "Secure Erase: Update disk error(%d)",
                               s.error);
            // The line above has no end of its own: the reason ends it.
            sealcore::TraceLog(sealcore::kTraceError, ": %s\n", s.message.c_str());
            code = sealcore::kEraseRefreshFailed;
        }
        Report(100);
    }
    disk->unlockExclusive();
    return Answer(code);
}

std::string EraseTask::EraseViaPassThrough(int, const DeviceEntry& entry,
                                           ProgressCallback progress) {
    if (progress) progress_ = std::move(progress);
    Report(0);
    if (holdsSystem(entry)) return Answer(sealcore::kSystemVolumeDrive);
    auto opened = OpenForErase(entry);
    if (!opened) {
        sealcore::TraceFailure(opened.status);
        return Answer(sealcore::kOpenDriveFailed);
    }
    const std::unique_ptr<platform::StorageDevice> disk = std::move(opened.value);
    const sealcore::DriveHandle drive = entry.Handle(disk.get());

    ReadFirstSector(entry.physicalNumber);
    const platform::Status formatted = sealcore::FormatActiveNamespaces(
        drive,
        [](const sealcore::DriveHandle& d, uint32_t nsid, uint32_t cdw10,
           sealcore::NvmeCompletion* completion) { return NvmeFormat(d, nsid, cdw10, completion); },
        [this](int percent) { Report(percent); });
    sealcore::TraceFailure(sealcore::Because("Erase", formatted));
    // The system learns the drive's new state whatever became of the formats.
    const platform::Status refreshed = RefreshDiskProperties(disk.get());
    sealcore::TraceFailure(sealcore::Because("Erase: Update disk", refreshed));
    disk->unlockExclusive();
    return Answer(formatted && refreshed ? sealcore::kDeviceOk : sealcore::kEraseFailed);
}

platform::Status NvmeFormat(const sealcore::DriveHandle& drive, uint32_t nsid, uint32_t cdw10,
                            sealcore::NvmeCompletion* completion) {
    return sealcore::RouteOf(drive).formatForOlderErase(
        drive, sealcore::NvmeFormatCommand(nsid, cdw10), completion);
}

}  // namespace glimora
