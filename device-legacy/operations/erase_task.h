// The older library's erase of a drive: the ATA security erase on the ATA
// routes (0 and 1), a Format NVM with user-data erase of every active
// namespace on the NVMe routes. A refused erase sends nothing to the drive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "device/transport/drive_commands.h"
#include "include/interface_types.h"
#include "platform/status.h"
#include "table/device_table.h"

namespace glimora {

// One erase. Both answer the styled text {"ErrorCode": code}; the code stays
// readable in Code() afterwards.
class EraseTask {
  public:
    EraseTask() = default;
    ~EraseTask();
    EraseTask(const EraseTask&) = delete;
    EraseTask& operator=(const EraseTask&) = delete;

    // mode 1 enhanced, any other normal. Codes: 0, 200101 to 200105 (refused:
    // nothing sent), 200106, 200107 to 200109 (a security command failed; a
    // password this erase set is disabled again), 200114. Progress: (100, 0),
    // then once a second an estimate from the drive's erase time (never above
    // 100) from a thread of its own, then (100, 99) and (100, 100).
    std::string SecureEraseAta(int mode, const DeviceEntry& entry, ProgressCallback progress);
    // The mode is not used. Codes: 0, 200105, 200106, 200113.
    std::string EraseViaPassThrough(int mode, const DeviceEntry& entry, ProgressCallback progress);

    int Code() const { return code_; }

    // The estimate's step (one second; tests shorten it).
    void SetTickInterval(std::chrono::milliseconds interval) { tick_ = interval; }

  private:
    class Timer;
    platform::Result<std::unique_ptr<Timer>> StartTimer();
    void Report(int done);
    void Tick();
    std::string Answer(int code);
    // The drive opened for the erase and taken for exclusive use; null with
    // the reason traced.
    // The drive opened and taken for exclusive use; why not, for the trace.
    platform::Result<std::unique_ptr<platform::StorageDevice>> OpenForErase(
        const DeviceEntry& entry);

    std::atomic<int32_t> remainingTicks_{0};
    int32_t totalTicks_ = 0;
    int32_t lastPercent_ = 0;
    ProgressCallback progress_;
    std::chrono::milliseconds tick_{1000};
    int code_ = 0;
};

// Format NVM of a namespace on the NVMe routes 2, 3, 4, 6 and 8; ENOTSUP on
// every other route.
platform::Status NvmeFormat(const sealcore::DriveHandle& drive, uint32_t nsid, uint32_t cdw10,
                            sealcore::NvmeCompletion* completion);

}  // namespace glimora
