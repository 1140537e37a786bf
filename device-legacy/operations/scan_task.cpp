/*
 * Writes files filled with a pattern derived from each byte's position into a target folder, reads
 * them back to mark each file good or bad, and reports percent done plus a cell map of file
 * statuses through a callback. It also copies one whole disk onto another. Run chains the steps:
 * delete leftovers, write, verify, delete again. Writing covers 0 to 60 percent and verifying 60
 * to 100, offset by base_. Stop, from another thread, clears running_ and records a stop under
 * stopMutex_, and Keep makes the first recorded failure or stop the outcome of the whole run.
 */
#include "operations/scan_task.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

#include "device/report/device_errors.h"
#include "device/report/device_failure.h"
#include "device/report/trace_log.h"
#include "device/scan/disk_copy.h"
#include "device/scan/scan_files.h"
#include "families/recovery/recovery_target.h"
#include "platform/enumeration.h"

using namespace std::chrono_literals;

namespace glimora {
namespace {

constexpr size_t kSectorBytes = 512;
constexpr size_t kWordsPerSector = kSectorBytes / 8;

// Each 512-byte sector: 64 little-endian words, the first the sector's byte
// offset in the whole scan, each next one the previous x 15 + 17.
void fillSector(uint8_t* sector, uint64_t seed) {
    // For offset 0 the words run 0, 17, 272 (17 x 15 + 17), and so on; any byte's expected value
    // follows from its position alone.
    uint64_t word = seed;
    for (size_t i = 0; i < kWordsPerSector; ++i) {
        for (int b = 0; b < 8; ++b) sector[8 * i + b] = uint8_t(word >> (8 * b));
        word = word * 15 + 17;
    }
}

void fillPattern(uint8_t* data, size_t length, uint64_t offset) {
    for (size_t at = 0; at < length; at += kSectorBytes) fillSector(data + at, offset + at);
}

bool matchesPattern(const uint8_t* data, size_t length, uint64_t offset) {
    uint8_t expected[kSectorBytes];
    for (size_t at = 0; at < length; at += kSectorBytes) {
        // A short final block compares only its n bytes against the sector's start.
        const size_t n = std::min(kSectorBytes, length - at);
        fillSector(expected, offset + at);
        if (std::memcmp(data + at, expected, n) != 0) return false;
    }
    return true;
}

uint64_t fileOffset(int number, uint64_t fileBytes) {
    // File 1 starts at 0 and file 3 at 2 x fileBytes_, so the pattern runs on across files as if
    // they were one stream.
    return uint64_t(number - 1) * fileBytes;
}

// The file (its position among files) whose status a map cell shows.
int cellFile(int cell, int files) {
    // With few files each gets an equal run of cells, and leftover cells clamp to the last file:
    // with 10 cells and 3 files the width is 3, cell 7 maps to file 2, and cell 9 to min(3, 2) =
    // 2.
    if (files <= ScanTask::kMapCells)
        return std::min(cell / (ScanTask::kMapCells / files), files - 1);
    // With more files than cells the index is proportional, widened to 64 bits so cell x files
    // cannot overflow.
    return int(int64_t(cell) * files / ScanTask::kMapCells);
}

}  // namespace

ScanTask::ScanTask()
    : sleep_([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }),
      space_([](const platform::Folder& target) { return platform::fileSystemSpace(target); }) {
    // 0xFF marks a cell with no file status yet; FillMap overwrites cells in order.
    map_.fill(0xFF);
}

// Resets every per-scan field; verified_ is only ever appended to, so without this an earlier
// scan's files would carry into the next map.
void ScanTask::Setup(int mode, const std::string& target, ScanMapCallback callback) {
    target_ = target;
    // A root is a folder: the files never land beside it.
    if (!target_.empty() && target_.back() != '/') target_ += '/';
    mode_ = mode;
    callback_ = std::move(callback);
    // Cleared so Keep records the first failure of this scan, not one from the last.
    result_ = sealcore::kDeviceOk;
    base_ = 0;
    filledCells_ = 0;
    map_.fill(0xFF);
    written_.clear();
    verified_.clear();
}

void ScanTask::Stop() {
    std::lock_guard<std::mutex> lock(stopMutex_);
    // A stop outside a scan records nothing, so it cannot turn the next scan's outcome into a
    // stop.
    if (!running_) return;
    running_ = false;
    result_ = sealcore::kStoppedByUser;
}

// The first error recorded, by Stop or an earlier Keep, replaces any later one. A stop mid-write
// makes WriteScanFiles fail with kScanWriteFailed, yet Keep returns kStoppedByUser.
platform::Status ScanTask::Keep(platform::Status outcome) {
    std::lock_guard<std::mutex> lock(stopMutex_);
    if (result_ == sealcore::kDeviceOk) result_ = outcome.error;
    if (result_ == outcome.error) return outcome;
    return platform::Status::failure(result_);
}

void ScanTask::Report(int done) {
    if (callback_) callback_(100, done, map_.data(), filledCells_);
}

std::string ScanTask::FilePath(int number) const {
    return target_ + sealcore::ScanFileName(number);
}

// Linear search of the files this scan created; null for any other number.
const ScanTask::MadeFile* ScanTask::Made(int number) const {
    for (const MadeFile& f : written_) {
        if (f.number == number) return &f;
    }
    return nullptr;
}

platform::Status ScanTask::Run(uint8_t* fileStatus) {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        running_ = true;
    }
    if (target_.empty() || !fileStatus)
        return Keep(platform::Status::failure(sealcore::kScanWriteFailed));
    // No folder there: nothing to delete, no space to write.
    if (platform::Folder::openWithoutLinks(target_, folder_) != 0) folder_ = platform::Folder();
    // Leftovers go first so their space is free for the write and their names are not taken.
    platform::Status outcome = DeleteScanFiles();
    if (outcome) {
        outcome = WriteScanFiles();
        if (outcome) outcome = VerifyScanFiles(fileStatus);
        // A failed or stopped scan takes its files away as well; the first
        // failure is the scan's.
        if (platform::Status s = DeleteScanFiles(); !s && outcome) outcome = s;
    }
    folder_ = platform::Folder();
    outcome = Keep(std::move(outcome));
    if (outcome && running_) {
        Report(100);
    } else {
        // A scan that failed is over; one that went through stays marked
        // running until it is stopped or the next one begins.
        std::lock_guard<std::mutex> lock(stopMutex_);
        running_ = false;
    }
    return outcome;
}

platform::Status ScanTask::DeleteScanFiles() {
    if (folder_.fd() < 0) return platform::Status::success();
    // This scan's files, plus any found file whose first sector matches the pattern for its number
    // and that is not already listed.
    std::vector<MadeFile> doomed = written_;
    const auto ours = [this](const uint8_t* first, int number) {
        return matchesPattern(first, kSectorBytes, fileOffset(number, fileBytes_));
    };
    for (const sealcore::FoundScanFile& f : sealcore::FindScanFiles(folder_, kMaxFiles, ours)) {
        if (!Made(f.number)) doomed.push_back({f.number, f.identity});
    }
    bool ok = true;
    for (const MadeFile& f : doomed) {
        if (!sealcore::RemoveScanFile(folder_, sealcore::ScanFileName(f.number), f.identity)) {
            sealcore::TraceLog(sealcore::kTraceError, "Error: cannot delete %s\n",
                               FilePath(f.number).c_str());
            ok = false;
        }
    }
    // One failed removal fails the deletion, and written_ is kept so the files stay known.
    if (!ok) return platform::Status::failure(sealcore::kScanDeleteFailed);
    written_.clear();
    return platform::Status::success();
}

platform::Status ScanTask::WriteScanFiles() {
    const platform::Status failed = platform::Status::failure(sealcore::kScanWriteFailed);
    // The pause goes through the sleep_ seam, so tests can skip it.
    sleep_(500ms);
    uint64_t size = 0;
    uint32_t sector = kSectorBytes;
    // No folder held (none there): no space to write.
    const auto space = folder_.fd() >= 0
                           ? space_(folder_)
                           : platform::Result<platform::FileSystemSpace>::failure(ENOENT);
    if (space) {
        // The sector is at least 512, so rounding never uses a smaller unit.
        sector = std::max<uint32_t>(space.value.sectorSize, kSectorBytes);
        const uint64_t free = space.value.availableBytes;
        // Mode 1 fills all free space, mode 0 at most kFileBytes; any other mode has no limit and
        // ends at a full volume or kMaxFiles files.
        size = mode_ == 1   ? free
               : mode_ == 0 ? std::min(free, kFileBytes)
                            : std::numeric_limits<uint64_t>::max();
    }
    // Whole sectors: the last transfer of an unbuffered file must be one too.
    size -= size % sector;
    // No space figure, or less than one sector free, leaves nothing to write.
    if (size == 0) return platform::Status::failure(sealcore::kCapacityReadFailed);
    Report(base_);

    platform::AlignedBuffer block(kBlockBytes);
    if (!block.data()) return failed;
    uint64_t written = 0;
    int lastStep = 0;
    bool full = false;
    for (int number = 1; written < size && running_ && !full && number <= kMaxFiles; ++number) {
        const std::string path = FilePath(number);
        sealcore::CreatedScanFile made =
            sealcore::CreateScanFile(folder_, sealcore::ScanFileName(number), sleep_);
        if (made.taken) continue;  // someone else's file: its name is passed over
        if (!made.file) return failed;
        std::unique_ptr<platform::UnbufferedFile> file = std::move(made.file);
        // Recorded before any data, so a file cut short by a failure is still deleted.
        written_.push_back({number, made.identity});
        uint64_t inFile = 0;
        // Each file holds at most fileBytes_ / kBlockBytes blocks; a last block past size is
        // shortened to what remains.
        for (uint64_t b = 0; b < fileBytes_ / kBlockBytes && written < size && running_; ++b) {
            const size_t length = size_t(std::min<uint64_t>(kBlockBytes, size - written));
            fillPattern(block.data(), length, fileOffset(number, fileBytes_) + inFile);
            const uint64_t before = written;
            const sealcore::ScanBlockWrite w =
                sealcore::WriteScanBlock(*file, block.data(), length, path, &written);
            // Advances by the bytes the write actually counted, which keeps the next block's
            // pattern offset exact.
            inFile += written - before;
            // A full volume ends the whole write phase; after the close it counts as success.
            if (w == sealcore::ScanBlockWrite::VolumeFull) {
                full = true;
                break;
            }
            if (w == sealcore::ScanBlockWrite::Failed) return failed;
            // The write's 60-percent share: half of size written gives step 30.
            const int step = int(written * 60 / size);
            if (step != lastStep) {
                lastStep = step;
                Report(base_ + step);
            }
        }
        if (!sealcore::CloseScanFile(*file, full, path)) return failed;
    }
    // Stopped: a failure, which Keep turns into the stop code.
    if (!running_) return failed;
    // Verification then reports from 60 up to 100.
    base_ = 60;
    Report(base_);
    return platform::Status::success();
}

void ScanTask::FillMap(int cells, const uint8_t* fileStatus) {
    const int files = int(verified_.size());
    cells = std::min(cells, kMapCells);
    // Cells already filled are never rewritten; fileStatus is indexed by file number minus one.
    for (int c = filledCells_; c < cells; ++c)
        map_[c] = fileStatus[verified_[cellFile(c, files)] - 1];
    filledCells_ = std::max(filledCells_, cells);
}

platform::Status ScanTask::VerifyScanFiles(uint8_t* fileStatus) {
    const platform::Status failed = platform::Status::failure(sealcore::kScanVerifyFailed);
    sleep_(500ms);
    uint64_t total = 0;
    if (!SizeWrittenFiles(&total)) return failed;
    // Nothing was written: success, unless the scan was stopped.
    if (verified_.empty() || total == 0) return running_ ? platform::Status::success() : failed;
    Report(base_);

    platform::AlignedBuffer block(kBlockBytes);
    if (!block.data()) return failed;
    // One read counter shared across files, so percent tracks all bytes read.
    ReadBack progress{total};
    const int files = int(verified_.size());
    bool allGood = true;
    for (int i = 0; i < files && running_; ++i) {
        const int number = verified_[i];
        // Before file i, fill the cells of files 0 to i-1, whose status is now set; with more
        // files than cells this fills nothing until the end.
        if (mode_ == 1) FillMap(files <= kMapCells ? i * (kMapCells / files) : 0, fileStatus);
        bool good = true;
        if (!VerifyScanFile(number, block.data(), progress, &good)) return failed;
        // 0 for a file that matched throughout, 1 for any mismatch.
        fileStatus[number - 1] = good ? 0 : 1;
        allGood = allGood && good;
    }
    // The whole map and the full 40 come only when every byte was read.
    if (running_ && progress.read == total) {
        FillMap(kMapCells, fileStatus);
        Report(base_ + 40);
    }
    return running_ && allGood ? platform::Status::success() : failed;
}

bool ScanTask::SizeWrittenFiles(uint64_t* total) {
    // Only what this scan wrote: a file of that name that is someone else's
    // is no part of it, and one of ours that is gone or no longer under its
    // name is a failure, traced with why it could not be opened.
    for (const MadeFile& f : written_) {
        const auto size =
            sealcore::ScanFileSize(folder_, sealcore::ScanFileName(f.number), f.identity, sleep_);
        if (!size) {
            sealcore::TraceLog(sealcore::kTraceError, "Error:%d open %s\n", size.status.error,
                               FilePath(f.number).c_str());
            return false;
        }
        // Files are verified in creation order, which the map's cells follow.
        verified_.push_back(f.number);
        *total += size.value;
    }
    return true;
}

bool ScanTask::VerifyScanFile(int number, uint8_t* block, ReadBack& progress, bool* good) {
    auto opened = sealcore::OpenScanFile(folder_, sealcore::ScanFileName(number),
                                         Made(number)->identity, sleep_);
    if (!opened) {
        sealcore::TraceLog(sealcore::kTraceError, "Error:%d open %s\n", opened.status.error,
                           FilePath(number).c_str());
        return false;
    }
    // A mismatch marks the file bad but reading goes on, so the progress count covers the whole
    // file; only a read error aborts.
    for (uint64_t inFile = 0; running_;) {
        const auto r = sealcore::ReadScanBlock(*opened.value, block, kBlockBytes, FilePath(number));
        if (r.error != 0) return false;
        const size_t got = r.bytes;
        if (got == 0) break;
        if (!matchesPattern(block, got, fileOffset(number, fileBytes_) + inFile)) *good = false;
        inFile += got;
        progress.read += got;
        // The end is reported once every file has its status.
        const int step = int(progress.read * 40 / progress.total);
        // Held below 40, so only VerifyScanFiles reports the end.
        if (step != progress.lastStep && step < 40) {
            progress.lastStep = step;
            Report(base_ + step);
        }
        // A short read is the file's last block.
        if (got < kBlockBytes) break;
    }
    return true;
}

platform::Status ScanTask::MigrateDisk(const DeviceEntry& source, const DeviceEntry& target,
                                       ProgressCallback progress) {
    {
        // Running from the start, so a stop while the disks are opened and
        // checked is kept and ends the migration before the target is touched.
        std::lock_guard<std::mutex> lock(stopMutex_);
        result_ = sealcore::kDeviceOk;
        running_ = true;
    }
    // Every exit traces the outcome, lets Keep prefer an earlier stop, and clears running_.
    auto end = [this](platform::Status outcome) {
        sealcore::TraceFailure(outcome);
        platform::Status kept = Keep(std::move(outcome));
        std::lock_guard<std::mutex> lock(stopMutex_);
        running_ = false;
        return kept;
    };
    using platform::Status;
    // The source is opened only for reading.
    auto src = platform::openDisk(source.physicalNumber, platform::Access::Read);
    if (!src || !src.value) return end(Status::failure(sealcore::kMigrateSourceOpenFailed));
    auto tgt = platform::openDisk(target.physicalNumber, platform::Access::ReadWrite);
    if (!tgt || !tgt.value) return end(Status::failure(sealcore::kSelectDriveFailed));
    // Either number may name another disk since the table was filled; a disk
    // is never copied onto itself.
    if (!IsListedDrive(source, src.value.get()))
        return end(Status::failure(sealcore::kMigrateSourceOpenFailed));
    if (source.physicalNumber == target.physicalNumber || !IsListedDrive(target, tgt.value.get()))
        return end(Status::failure(sealcore::kSelectDriveFailed));
    if (target.holdsSystemVolume || platform::holdsRunningSystem(target.physicalNumber))
        return end(Status::failure(sealcore::kMigrateTargetSystem));
    if (target.totalSectors < source.totalSectors) {
        return end(sealcore::DeviceFailure(sealcore::kMigrateTargetTooSmall,
                                           "Error:The Capiticity of target disk is too small."));
    }
    // A source that told no size has nothing to copy; the target is not wiped for it.
    if (source.totalSectors == 0) return end(Status::failure(sealcore::kMigrateReadFailed));
    // running_ is passed on, so Stop ends the copy; each percent reaches the caller as (100,
    // percent).
    return end(sealcore::CopyWholeDisk(*src.value, *tgt.value, source.totalSectors, running_,
                                       [&](int percent) {
                                           if (progress) progress(100, percent);
                                       }));
}

}  // namespace glimora
