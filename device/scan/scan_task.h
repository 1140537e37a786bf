// The stoppable work object of the surface scan and of the drive migration.
// The service object owns two and stops them from any thread through stop().
// Its waits and its clock are the platform's unless replaced (a simulated
// scene may let them pass in simulated time).
//
// Surface scan, quick (mode 0): write test files of up to 1 GiB with a seeded
// pattern into the root of the drive's volume, read them back counting the
// words that differ, delete them, and let the scan last 90 to 105 s in all.
// Timed (other modes): take the reallocated-sector count and attribute 161 from
// the drive's SMART table and report progress for 900 to 1155 s.
//
// Test files are named "<n>.scan". Only files that carry the scan's own
// pattern are ever deleted, and a name held by another file is skipped, never
// overwritten; a run that fails or is stopped removes what it wrote. The
// volume's root is held open for the quick scan and every file is reached by
// its name there, never through a link (scan_files.h): a test file whose
// name holds another file by the verification fails it (200119).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "armed_task.h"
#include "device/report/device_errors.h"
#include "device/report/operation_progress.h"
#include "platform/file_tree.h"
#include "platform/storage.h"
#include "platform/unbuffered_file.h"
#include "platform/waits.h"

namespace sealcore {

struct DeviceEntry;
class SmartAttributeTable;

class ScanTask {
  public:
    static constexpr uint64_t kMaxScanBytes = 1ull << 30;
    static constexpr size_t kChunkBytes = 1 << 20;
    static constexpr int kChunksPerFile = 1024;
    static constexpr int kMaxFileNumber = 8192;
    // The code of a scan whose drive was pulled: there is no selected drive
    // to scan any more.
    static constexpr int kScanDriveGone = kNoDriveSelected;

    // Seams: a steady clock in seconds, the sleeper of every wait, the space
    // probe of the target (held open), the disk opener of the migration.
    using Clock = std::function<int64_t()>;
    using SpaceProbe =
        std::function<platform::Result<platform::FileSystemSpace>(const platform::Folder& target)>;
    using DiskOpener = std::function<platform::Result<std::unique_ptr<platform::StorageDevice>>(
        int driveNumber, platform::Access access)>;
    // Whether the scanned drive is still there.
    using Presence = std::function<bool()>;

    ScanTask();

    bool IsRunning() const { return running_.load(); }
    // Asks a running pass to end; its result becomes "stopped by the user".
    void Stop();
    // Records the start of a pass before it is prepared: a Stop from now on is
    // kept, and Setup and MigrateDisk do not arm the task again. Release ends
    // a pass that was armed but never ran.
    void Arm();
    void Release();
    int Result() const { return result_.load(); }

    // Prepares a scan and arms the task unless it is armed already: from here
    // on a Stop is kept, also one that comes before Run. target: the volume's
    // root folder. smart may be null (the timed scan then reports nothing
    // bad). Progress: 100, percent, seconds left.
    void Setup(int mode, const std::string& target,
               std::shared_ptr<const SmartAttributeTable> smart, OperationProgress progress);
    // What may be learned only once the task is armed.
    void SetTarget(const std::string& target);
    // Asked at every tick of the scans' timed loops: a drive gone ends the
    // scan with kScanDriveGone instead of counting on. Setup clears it.
    void SetPresence(Presence present) { present_ = std::move(present); }
    void SetSmartTable(std::shared_ptr<const SmartAttributeTable> smart) {
        smart_ = std::move(smart);
    }
    // Runs the armed scan. badCount: differing words (quick) or the raw value of
    // attribute 5 (timed); attribute161: the low 32 bits of attribute 161's raw
    // value, 0 without it. A failure carries the code, which also stays in
    // Result() for whoever stopped the task.
    platform::Status Run(uint64_t* badCount, uint32_t* attribute161);

    // The quick scan's steps, on the target of Setup. Each fails with its
    // code (200116 delete, 200117 write or 200128 no room, 200119 verify) or
    // 100101 when the task was stopped in it; what failed is traced.
    platform::Status DeleteScanFiles();
    platform::Status WriteScanFiles();
    platform::Status VerifyScanFiles(uint64_t* badCount);

    // Copies the source drive onto the target, sector by sector from sector 0,
    // after wiping the target's partition tables. Arms the task unless it is
    // armed already; a stopped task wipes nothing. Fails with the code of the
    // step that failed (200120 to 200125) or 100101 stopped.
    platform::Status MigrateDisk(const DeviceEntry& source, const DeviceEntry& target,
                                 const OperationProgress& progress);

    bool Timed() const { return timed_; }
    int DurationSeconds() const { return durationSeconds_; }
    const std::string& Target() const { return target_; }
    // Test files this run created (their paths), in order.
    std::vector<std::string> WrittenFiles() const;

    void SetClock(Clock clock) { clock_ = std::move(clock); }
    void SetSleeper(platform::Sleeper sleeper) { sleep_ = std::move(sleeper); }
    void SetSpaceProbe(SpaceProbe probe) { space_ = std::move(probe); }
    void SetDiskOpener(DiskOpener opener) { openDisk_ = std::move(opener); }

  private:
    struct Chunks;
    struct MadeFile {
        std::string name;
        platform::FileIdentity identity;
    };
    // Bytes a step has moved of its total, reported as base + the part of
    // span done whenever that changes.
    struct Tally {
        int base = 0;
        int span = 0;
        uint64_t total = 0;
        uint64_t done = 0;
        int lastStep = 0;
    };
    void Advance(Tally& tally, uint64_t bytes);
    // One test file of the write step: fileBytes of the pattern, or less when
    // the volume is full (*full) or the task is stopped; closed at the end.
    platform::Status WriteScanFile(platform::UnbufferedFile& file, const std::string& path,
                                   uint64_t fileBytes, Chunks& chunks, Tally& written, bool* full);
    // One test file read back whole, its differing words added to bad.
    platform::Status VerifyScanFile(const MadeFile& made, Chunks& chunks, Tally& read,
                                    uint64_t* bad);
    platform::Status RunTimed(uint64_t* badCount, uint32_t* attribute161);
    platform::Status RunQuick(uint64_t* badCount);
    void ArmUnlessArmed();
    // Ends the run: running cleared, and the outcome kept unless a stop came
    // first; answers the outcome kept.
    platform::Status Finish(platform::Status outcome);
    // A step's outcome: code (0 done) while the task runs, else the stop
    // that ended it.
    platform::Status StepOutcome(int code) const;
    int SecondsLeft() const;
    void Report(int done);
    bool DrivePresent() const { return !present_ || present_(); }
    void RemoveWrittenFiles();
    std::string FilePath(const std::string& name) const;

  protected:
    std::mutex stateMutex_;  // running, armed and result change together
    std::atomic<bool> running_{false};
    bool armed_ = false;  // from Arm to Finish or Release, stopped or not
    std::atomic<int> result_{0};

  private:
    std::string target_;
    bool timed_ = false;
    std::shared_ptr<const SmartAttributeTable> smart_;
    int basePercent_ = 0;
    int durationSeconds_ = 0;
    int64_t startTime_ = 0;
    OperationProgress progress_;
    Presence present_;
    platform::Folder folder_;  // the target, held while a quick scan runs
    std::vector<MadeFile> written_;
    uint64_t writtenBytes_ = 0;  // put into written_'s files by the write step

    Clock clock_;
    platform::Sleeper sleep_;
    SpaceProbe space_;
    DiskOpener openDisk_;
};

using ArmedScanTask = ArmedTask<ScanTask>;

}  // namespace sealcore
