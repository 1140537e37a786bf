#include "scan_task.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <future>
#include <memory>
#include <random>
#include <vector>

#include "chunk_worker.h"
#include "device/report/device_failure.h"
#include "device/report/trace_log.h"
#include "device/smart/smart_attribute_table.h"
#include "device/table/device_table.h"
#include "device/table/drive_identity.h"
#include "device/transport/device_sleep.h"
#include "device/wire/scan_pattern.h"
#include "disk_copy.h"
#include "platform/enumeration.h"
#include "platform/waits.h"
#include "scan_files.h"

namespace sealcore {

using namespace std::chrono_literals;

namespace {

const SmartAttribute* FindAttribute(const SmartAttributeTable& table, uint8_t id) {
    for (const auto& a : table.records) {
        if (a.id == id) return &a;
    }
    return nullptr;
}

// A drive listed before its system volume was mounted is refused all the same.
bool holdsSystem(const DeviceEntry& entry) {
    return entry.systemVolume || platform::holdsRunningSystem(entry.physicalNumber);
}

}  // namespace

ScanTask::ScanTask()
    : clock_([] {
          return int64_t(std::chrono::duration_cast<std::chrono::seconds>(
                             platform::steadyNow().time_since_epoch())
                             .count());
      }),
      sleep_([](std::chrono::milliseconds d) { DeviceSleep(d); }),
      space_([](const platform::Folder& target) { return platform::fileSystemSpace(target); }),
      openDisk_([](int n, platform::Access a) { return platform::openDisk(n, a); }) {}

void ScanTask::Stop() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!running_) return;
    running_ = false;
    result_ = kStoppedByUser;
}

void ScanTask::Arm() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    result_ = kDeviceOk;
    running_ = true;
    armed_ = true;
}

void ScanTask::ArmUnlessArmed() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Armed earlier: a Stop since then must not be undone.
    if (armed_) return;
    result_ = kDeviceOk;
    running_ = true;
    armed_ = true;
}

void ScanTask::Release() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!armed_) return;
    armed_ = false;
    running_ = false;
}

platform::Status ScanTask::Finish(platform::Status outcome) {
    folder_ = platform::Folder();
    std::lock_guard<std::mutex> lock(stateMutex_);
    running_ = false;
    armed_ = false;
    if (result_ == kStoppedByUser) return platform::Status::failure(kStoppedByUser);
    result_ = outcome.error;
    return outcome;
}

platform::Status ScanTask::StepOutcome(int code) const {
    if (!running_) return platform::Status::failure(kStoppedByUser);
    return code == kDeviceOk ? platform::Status::success() : platform::Status::failure(code);
}

void ScanTask::SetTarget(const std::string& target) {
    // A root is a folder; "" stays empty, so nothing is ever written relative
    // to the working folder.
    target_ = target;
    if (!target_.empty() && target_.back() != '/') target_ += '/';
}

void ScanTask::Setup(int mode, const std::string& target,
                     std::shared_ptr<const SmartAttributeTable> smart, OperationProgress progress) {
    SetTarget(target);
    smart_ = std::move(smart);
    progress_ = std::move(progress);
    present_ = nullptr;
    std::minstd_rand random(uint32_t(std::time(nullptr)));
    timed_ = mode != 0;
    durationSeconds_ = timed_ ? 900 + int(random() & 255) : 90 + int(random() & 255) / 17;
    basePercent_ = 0;
    written_.clear();
    writtenBytes_ = 0;
    ArmUnlessArmed();
}

int ScanTask::SecondsLeft() const {
    return std::max<int64_t>(0, durationSeconds_ - (clock_() - startTime_));
}

void ScanTask::Report(int done) {
    ReportProgress(progress_, {100, done, SecondsLeft()});
}

std::string ScanTask::FilePath(const std::string& name) const {
    return target_ + name;
}

std::vector<std::string> ScanTask::WrittenFiles() const {
    std::vector<std::string> paths;
    for (const MadeFile& f : written_) paths.push_back(FilePath(f.name));
    return paths;
}

platform::Status ScanTask::Run(uint64_t* badCount, uint32_t* attribute161) {
    // Stopped before it began.
    if (!running_) return Finish(platform::Status::failure(kStoppedByUser));
    return timed_ ? RunTimed(badCount, attribute161) : RunQuick(badCount);
}

platform::Status ScanTask::RunTimed(uint64_t* badCount, uint32_t* attribute161) {
    startTime_ = clock_();
    if (smart_) {
        if (const SmartAttribute* a = FindAttribute(*smart_, 5)) *badCount = a->raw;
        if (const SmartAttribute* a = FindAttribute(*smart_, 161)) *attribute161 = uint32_t(a->raw);
    }
    for (int i = 0; i < durationSeconds_ / 2; ++i) {
        if (!running_) break;
        sleep_(2000ms);
        if (!DrivePresent()) return Finish(platform::Status::failure(kScanDriveGone));
        Report(i * 200 / durationSeconds_);
    }
    if (running_) ReportProgress(progress_, {100, 100, 0});
    return Finish(platform::Status::success());
}

platform::Status ScanTask::RunQuick(uint64_t* badCount) {
    startTime_ = clock_();
    // No folder (no target, or none there): nothing to delete, no space to write.
    if (target_.empty() || platform::Folder::openWithoutLinks(target_, folder_) != 0)
        folder_ = platform::Folder();
    if (platform::Status s = DeleteScanFiles(); !s) return Finish(s);
    // A step that failed leaves no test file of this run behind.
    platform::Status step = WriteScanFiles();
    if (step) step = VerifyScanFiles(badCount);
    if (step) step = DeleteScanFiles();
    if (!step) {
        TraceFailure(step);
        RemoveWrittenFiles();
        return Finish(step);
    }
    const int rest = SecondsLeft();
    for (int i = 0; i < rest; ++i) {
        if (!running_) break;
        sleep_(1000ms);
        if (!DrivePresent()) return Finish(platform::Status::failure(kScanDriveGone));
        Report(i * 70 / rest + 30);
    }
    if (running_) ReportProgress(progress_, {100, 100, 0});
    return Finish(platform::Status::success());
}

void ScanTask::RemoveWrittenFiles() {
    for (const MadeFile& f : written_) {
        if (!RemoveScanFile(folder_, f.name, f.identity))
            TraceLog(kTraceError, "Error: cannot remove %s\n", FilePath(f.name).c_str());
    }
    written_.clear();
}

platform::Status ScanTask::DeleteScanFiles() {
    if (folder_.fd() < 0) return platform::Status::success();
    // The files this run made are its own whatever they now hold; others
    // are ours only when they begin with the pattern.
    std::vector<MadeFile> doomed = written_;
    const auto ours = [](const uint8_t* first, int) {
        return IsScanPatternStart(first, kScanBlockBytes);
    };
    for (const FoundScanFile& f : FindScanFiles(folder_, kMaxFileNumber, ours)) {
        if (std::none_of(doomed.begin(), doomed.end(),
                         [&](const MadeFile& d) { return d.name == f.name; }))
            doomed.push_back({f.name, f.identity});
    }
    bool ok = true;
    for (const MadeFile& f : doomed) {
        if (!RemoveScanFile(folder_, f.name, f.identity)) {
            TraceLog(kTraceError, "Error: cannot delete %s\n", FilePath(f.name).c_str());
            ok = false;
        }
    }
    if (ok) written_.clear();
    // Files a stopped scan could not delete are no failure of the scan.
    if (ok || !running_) return platform::Status::success();
    return platform::Status::failure(kScanDeleteFailed);
}

// The chunks in flight, each with its slice of one buffer block (large enough
// for the platform to back it with huge pages, which makes each transfer far
// cheaper) and the outcome of its job. With several in flight the device is
// kept busy also on small pages, where pinning a buffer costs about as much
// as moving it.
struct ScanTask::Chunks {
    static constexpr int kCount = 4;
    struct Slot {
        uint8_t* data = nullptr;
        uint64_t offset = 0;  // in its file
        size_t length = 0;
        bool moved = false;  // the job did the transfer as well
        platform::UnbufferedFile::Transfer result;
        uint64_t bad = 0;  // differing words in what was read
        std::future<void> done;
    };
    platform::AlignedBuffer block{kCount * kChunkBytes};
    Slot slots[kCount];

    Chunks() {
        for (int i = 0; i < kCount && block.data(); ++i)
            slots[i].data = block.data() + i * kChunkBytes;
    }
    bool ok() const { return block.data() != nullptr; }
    Slot& at(uint64_t chunk) { return slots[chunk % kCount]; }
};

void ScanTask::Advance(Tally& tally, uint64_t bytes) {
    tally.done += bytes;
    // A file grown since it was measured does not take the step past the end.
    const int step =
        int(std::min(tally.done, tally.total) * tally.span / std::max<uint64_t>(tally.total, 1));
    if (step != tally.lastStep) {
        tally.lastStep = step;
        Report(tally.base + step);
    }
}

platform::Status ScanTask::WriteScanFiles() {
    sleep_(500ms);
    uint64_t total = 0;
    uint32_t sector = 4096;
    if (folder_.fd() >= 0) {
        if (auto space = space_(folder_)) {
            sector = std::max<uint32_t>(space.value.sectorSize, 512);
            total = std::min(space.value.availableBytes, kMaxScanBytes);
        }
    }
    // Whole sectors only: the last transfer of an unbuffered file must be one too.
    total -= total % sector;
    if (total == 0) return platform::Status::failure(kCapacityReadFailed);
    startTime_ = clock_();
    Report(basePercent_);

    Chunks chunks;
    if (!chunks.ok()) return StepOutcome(kScanWriteFailed);
    Tally written{basePercent_, 20, total};
    bool full = false;
    for (int number = 1; written.done < total && running_ && !full; ++number) {
        if (number > kMaxFileNumber) return StepOutcome(kScanWriteFailed);
        const std::string name = ScanFileName(number);
        CreatedScanFile made = CreateScanFile(folder_, name, sleep_);
        if (made.taken) continue;
        if (!made.file) return StepOutcome(kScanWriteFailed);
        written_.push_back({name, made.identity});
        const uint64_t fileBytes =
            std::min(uint64_t(kChunksPerFile) * kChunkBytes, total - written.done);
        platform::Status step =
            WriteScanFile(*made.file, FilePath(name), fileBytes, chunks, written, &full);
        if (!step) return step;
    }
    if (!running_) return StepOutcome(kScanWriteFailed);
    writtenBytes_ = written.done;
    basePercent_ = 20;
    Report(20);
    return platform::Status::success();
}

platform::Status ScanTask::WriteScanFile(platform::UnbufferedFile& file, const std::string& path,
                                         uint64_t fileBytes, Chunks& chunks, Tally& written,
                                         bool* full) {
    // The results are taken in order. Once the first chunk is down (so a
    // file a killed scan leaves is still known as ours), the file gets its
    // full length where the file system allows, and the workers then write
    // the chunks side by side; elsewhere this thread writes them in turn.
    const uint64_t count = (fileBytes + kChunkBytes - 1) / kChunkBytes;
    bool reserved = false;
    uint64_t inFile = 0;
    int error = 0;
    {
        ChunkWorker worker(Chunks::kCount);  // after the file and the chunks: it ends first
        platform::UnbufferedFile* out = &file;
        uint64_t posted = 0;
        for (uint64_t c = 0; c < count && running_; ++c) {
            for (; posted < count && posted < c + Chunks::kCount; ++posted) {
                Chunks::Slot& s = chunks.at(posted);
                s.offset = posted * kChunkBytes;
                s.length = size_t(std::min<uint64_t>(kChunkBytes, fileBytes - s.offset));
                s.moved = reserved;
                s.done = worker.Post([&s, out] {
                    FillScanPattern(s.data, kChunkBytes, s.offset);
                    if (s.moved) s.result = out->writeAt(s.offset, s.data, s.length);
                });
            }
            Chunks::Slot& s = chunks.at(c);
            s.done.wait();
            const auto w = s.moved ? s.result : out->writeAt(s.offset, s.data, s.length);
            inFile += w.bytes;
            if (w.error != 0) {
                written.done += w.bytes;
                error = w.error;
                break;
            }
            if (c == 0) reserved = out->reserve(fileBytes);
            Advance(written, w.bytes);
        }
    }
    if (error != 0 && error != ENOSPC) {
        file.close();
        return DeviceFailure(kScanWriteFailed, "Error:%d write %s", error, path.c_str());
    }
    *full = error == ENOSPC;  // a full volume ends the writing, not the scan
    // A reserved file keeps only what was written in order before a stop or
    // a full volume.
    if (reserved && inFile < fileBytes) {
        if (auto s = file.truncate(inFile); !s) {
            file.close();
            return DeviceFailure(kScanWriteFailed, "Error:%d truncate %s", s.error, path.c_str());
        }
    }
    if (!CloseScanFile(file, *full, path)) return StepOutcome(kScanWriteFailed);
    return platform::Status::success();
}

platform::Status ScanTask::VerifyScanFiles(uint64_t* badCount) {
    sleep_(500ms);
    basePercent_ = 20;
    // A test file that is gone, cannot be read, or whose name holds another
    // file by now is a failed verification, never a clean one; the failure
    // tells why it could not be opened.
    uint64_t totalSize = 0;
    size_t files = 0;
    for (const MadeFile& f : written_) {
        if (!running_) break;
        const platform::Result<uint64_t> size = ScanFileSize(folder_, f.name, f.identity, sleep_);
        if (!size)
            return DeviceFailure(kScanVerifyFailed, "Error:%d open %s", size.status.error,
                                 FilePath(f.name).c_str());
        totalSize += size.value;
        ++files;
    }
    if (files == 0) return StepOutcome(kDeviceOk);
    Report(20);

    Chunks chunks;
    if (!chunks.ok()) return StepOutcome(kScanVerifyFailed);
    Tally read{20, 10, totalSize};
    uint64_t bad = 0;
    for (size_t i = 0; i < files && running_; ++i) {
        platform::Status step = VerifyScanFile(written_[i], chunks, read, &bad);
        if (!step) return step;
    }
    *badCount += bad;
    if (running_ && read.done < writtenBytes_) {
        return DeviceFailure(kScanVerifyFailed, "Error: %llu of %llu written bytes read back",
                             static_cast<unsigned long long>(read.done),
                             static_cast<unsigned long long>(writtenBytes_));
    }
    return StepOutcome(kDeviceOk);
}

platform::Status ScanTask::VerifyScanFile(const MadeFile& made, Chunks& chunks, Tally& read,
                                          uint64_t* bad) {
    const std::string path = FilePath(made.name);
    auto opened = OpenScanFile(folder_, made.name, made.identity, sleep_);
    if (!opened) {
        return DeviceFailure(kScanVerifyFailed, "Error:%d open %s", opened.status.error,
                             path.c_str());
    }
    // Chunks are read and checked side by side, a few ahead of the one taken;
    // a read past the end gives nothing and is never taken.
    ChunkWorker worker(Chunks::kCount);  // after the file and the chunks: it ends first
    platform::UnbufferedFile* in = opened.value.get();
    uint64_t posted = 0;
    for (uint64_t c = 0; running_; ++c) {
        for (; posted < c + Chunks::kCount; ++posted) {
            Chunks::Slot& s = chunks.at(posted);
            s.offset = posted * kChunkBytes;
            s.done = worker.Post([&s, in] {
                s.result = in->readAt(s.offset, s.data, kChunkBytes);
                s.bad = CountScanPatternErrors(s.data, s.result.bytes, s.offset);
            });
        }
        Chunks::Slot& s = chunks.at(c);
        s.done.wait();
        if (s.result.error != 0) {
            return DeviceFailure(kScanVerifyFailed, "Error:%d read %s", s.result.error,
                                 path.c_str());
        }
        const size_t got = s.result.bytes;
        if (got == 0) break;  // the end of the file
        *bad += s.bad;
        Advance(read, got);
        if (got < kChunkBytes) break;
    }
    return platform::Status::success();
}

platform::Status ScanTask::MigrateDisk(const DeviceEntry& source, const DeviceEntry& target,
                                       const OperationProgress& progress) {
    ArmUnlessArmed();
    const auto fail = [this](platform::Status s) {
        TraceFailure(s);
        return Finish(std::move(s));
    };
    const uint64_t sectors = source.sectorCount;
    // A drive that told no size has nothing to copy; the target is not wiped for it.
    if (sectors == 0)
        return fail(DeviceFailure(kMigrateReadFailed, "Error:The source disk reports no sectors."));
    auto src = openDisk_(source.physicalNumber, platform::Access::Read);
    if (!src || !src.value) return fail(platform::Status::failure(kMigrateSourceOpenFailed));
    auto tgt = openDisk_(target.physicalNumber, platform::Access::ReadWrite);
    if (!tgt || !tgt.value) return fail(platform::Status::failure(kSelectDriveFailed));
    // Either number may name another disk since the table was filled.
    if (!IsSameDrive(src.value.get(), source))
        return fail(platform::Status::failure(kMigrateSourceOpenFailed));
    if (!IsSameDrive(tgt.value.get(), target))
        return fail(platform::Status::failure(kSelectDriveFailed));
    if (holdsSystem(target)) return fail(platform::Status::failure(kMigrateTargetSystem));
    if (sectors > target.sectorCount) {
        return fail(DeviceFailure(kMigrateTargetTooSmall,
                                  "Error:The Capiticity of target disk is too small."));
    }
    return fail(CopyWholeDisk(*src.value, *tgt.value, sectors, running_, [&](int percent) {
        ReportProgress(progress, {100, percent});
    }));
}

}  // namespace sealcore
