// The older library's two stoppable tasks: the surface scan of a volume with
// test files, and the copy of a whole disk onto another (migration). The
// device object owns one of each and stops them from another thread.
//
// Scan files are named "<n>.scan" in the target folder, n from 1, each up to
// 1 GiB of a pattern that follows from its byte offset in the whole scan. The
// scan removes only files of that name that carry its pattern, and a name
// held by another file is passed over, never written. The target is held open
// for the scan and every file reached by its name there, never through a
// link; a file whose name holds another by the verification fails it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/interface_types.h"
#include "platform/file_tree.h"
#include "platform/storage.h"
#include "platform/unbuffered_file.h"
#include "platform/waits.h"
#include "table/device_table.h"

namespace glimora {

class ScanTask {
  public:
    static constexpr int kMapCells = 1408;
    static constexpr int kMaxFiles = 8192;  // also the size of Run's status buffer
    static constexpr uint64_t kFileBytes = 1ull << 30;
    static constexpr size_t kBlockBytes = 1 << 20;

    using SpaceProbe =
        std::function<platform::Result<platform::FileSystemSpace>(const platform::Folder& target)>;

    ScanTask();

    // mode 0: at most 1 GiB of the free space; 1: all of it; any other: until
    // the volume is full. target: the volume's folder. Clears the code, the
    // map (all 0xFF) and the progress.
    void Setup(int mode, const std::string& target, ScanMapCallback callback);
    // Deletes earlier scan files, writes, verifies and deletes its own.
    // fileStatus: kMaxFiles bytes, one per file number - 1 (0 good, 1 bad).
    // Fails with 100101, 200116, 200117, 200119 or 200128, also kept in Result().
    platform::Status Run(uint8_t* fileStatus);

    // Ends a running scan or migration at its next block; its code becomes
    // 100101.
    void Stop();
    bool IsRunning() const { return running_.load(); }
    int Result() const { return result_.load(); }

    // Copies every sector of the source disk onto the target from sector 0,
    // after wiping the target's partition tables. Fails with 100101, 200120,
    // 200121, 200122 (nothing written), 200123 (also a wipe that failed),
    // 200124 or 200125, also kept in Result(). Progress (100, percent) when
    // the percent changes.
    platform::Status MigrateDisk(const DeviceEntry& source, const DeviceEntry& target,
                                 ProgressCallback progress);

    // Seams: every wait, the free space of the target, the size of a scan
    // file (a multiple of kBlockBytes; tests make it smaller).
    void SetSleeper(platform::Sleeper sleeper) { sleep_ = std::move(sleeper); }
    void SetSpaceProbe(SpaceProbe probe) { space_ = std::move(probe); }
    void SetFileBytes(uint64_t bytes) { fileBytes_ = bytes; }

  private:
    platform::Status DeleteScanFiles();
    platform::Status WriteScanFiles();
    platform::Status VerifyScanFiles(uint8_t* fileStatus);
    // The verification's steps: the written files that are still the scan's,
    // sized into verified_ (false, traced, when one is not); then each read
    // back against its pattern (false when it cannot be opened or read).
    struct ReadBack {
        uint64_t total = 0;
        uint64_t read = 0;
        int lastStep = -1;
    };
    bool SizeWrittenFiles(uint64_t* total);
    bool VerifyScanFile(int number, uint8_t* block, ReadBack& progress, bool* good);
    void Report(int done);
    void FillMap(int cells, const uint8_t* fileStatus);
    std::string FilePath(int number) const;
    struct MadeFile {
        int number;
        platform::FileIdentity identity;
    };
    const MadeFile* Made(int number) const;
    // Keeps the outcome's code unless a stop has set its own already;
    // answers the outcome kept.
    platform::Status Keep(platform::Status outcome);

    std::atomic<bool> running_{false};
    std::atomic<int32_t> result_{0};
    std::string target_;
    int32_t mode_ = 0;
    std::array<uint8_t, kMapCells> map_{};
    int32_t base_ = 0;
    int32_t filledCells_ = 0;
    ScanMapCallback callback_;
    std::mutex stopMutex_;           // the running flag and the code change together
    platform::Folder folder_;        // the target, held while the scan runs
    std::vector<MadeFile> written_;  // the files this scan created
    std::vector<int> verified_;      // the files of the verification, in order

    uint64_t fileBytes_ = kFileBytes;
    platform::Sleeper sleep_;
    SpaceProbe space_;
};

}  // namespace glimora
