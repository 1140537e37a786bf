// Storage service: open a disk by physical drive number or a volume by mount
// point, and move bytes to and from it: SCSI CDBs, NVMe admin commands, the
// miniport control shape, raw sectors, partition-table wipe and re-read,
// exclusive use. Commands are built and parsed by the callers; this layer only
// carries them. Backend: simulated drives when DRIVESIM_ROOT is set, else Linux.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bytes/export.h"
#include "platform/status.h"

namespace platform {

// Data phase of a command; the values are the device library's direction codes.
enum class Direction : uint8_t { None = 0, ToDevice = 1, FromDevice = 2 };

enum class Access : uint8_t { Read, ReadWrite };

// What an open handle stands for.
enum class DeviceKind : uint8_t { Disk, Volume };

// One SCSI command. data is read for ToDevice and written for FromDevice; a
// data-in of up to 64 KiB reaches data only when the command succeeds.
struct ScsiRequest {
    const uint8_t* cdb = nullptr;
    size_t cdbLength = 0;  // 6 to 16
    Direction direction = Direction::None;
    void* data = nullptr;
    size_t length = 0;
    uint32_t timeoutSeconds = 10;  // 0 = the backend's default (60 s)
    int tries = 1;                 // 0 counts as 1; a failed try is repeated at once
};

// Outcome of the last try of a SCSI command.
struct ScsiResult {
    // True only when the call, the transport and the SCSI status were all good
    // and the device returned no sense.
    bool ok = false;
    int systemError =
        0;  // errno value when the call or the transport failed; 0 when the device answered
    uint8_t status = 0;    // SAM status byte: 0x00 GOOD, 0x02 CHECK CONDITION, ...
    uint8_t senseKey = 0;  // from the sense data, fixed or descriptor format
    uint8_t asc = 0;
    uint8_t ascq = 0;
    std::vector<uint8_t> sense;  // raw sense bytes as returned (at most 32)
    size_t transferred = 0;      // bytes of the data phase actually moved
    int triesUsed = 0;

    // Key, ASC and ASCQ as one number: key << 16 | asc << 8 | ascq; 0 = no error.
    uint32_t senseValue() const { return uint32_t(senseKey) << 16 | uint32_t(asc) << 8 | ascq; }
};

// One NVMe admin command: the 64-byte submission entry as the standard lays it out.
struct NvmeRequest {
    std::array<uint8_t, 64> command{};
    Direction direction = Direction::None;
    void* data = nullptr;
    uint32_t length = 0;
    uint32_t timeoutSeconds = 30;
};

struct NvmeResult {
    bool ok = false;  // the controller completed the command with status 0
    int systemError = 0;
    std::array<uint8_t, 16>
        completion{};  // the completion entry; status field in dword 3 bits 17-31
};

// The vendor driver interfaces that carry NVMe commands on Windows (and the
// RAID driver's firmware control). The buffer is the control block the caller
// builds (header, request, data), sent in and received back in place.
enum class MiniportRoute : uint8_t { NvmeMini, IntelNvm, IntelFw };

struct MiniportResult {
    bool ok = false;
    int systemError = 0;  // ENOTSUP where the OS has no such route
};

// Address of a disk on its SCSI adapter.
struct ScsiAddress {
    uint8_t port = 0;  // adapter (host) number
    uint8_t path = 0;  // bus / channel
    uint8_t target = 0;
    uint8_t lun = 0;
};

// An open disk or volume. Closing happens on destruction. A device stays usable
// after the backend that opened it is gone. Calls on one device are not
// serialised here; callers order them.
class StorageDevice {
  public:
    virtual ~StorageDevice() = default;

    virtual DeviceKind kind() const = 0;
    virtual int driveNumber()
        const = 0;  // the disk's number; for a volume, its disk's (-1 for a CD-ROM)
    virtual std::string name() const = 0;  // device node or simulated name, for logs

    // Pass-through. A volume forwards to its disk. The outcome is also kept
    // as lastScsiResult().
    ScsiResult scsi(const ScsiRequest& request) {
        lastScsi_ = sendScsi(request);
        lastError_ = lastScsi_.ok                 ? 0
                     : lastScsi_.systemError != 0 ? lastScsi_.systemError
                                                  : int(lastScsi_.senseValue());
        return lastScsi_;
    }
    // The outcome of this handle's last SCSI command (why it failed).
    const ScsiResult& lastScsiResult() const { return lastScsi_; }
    // An NVMe admin command whose failure is kept for lastCommandError().
    NvmeResult nvme(const NvmeRequest& request) {
        const NvmeResult r = nvmeAdmin(request);
        const uint32_t dword3 = uint32_t(r.completion[12]) | uint32_t(r.completion[13]) << 8 |
                                uint32_t(r.completion[14]) << 16 | uint32_t(r.completion[15]) << 24;
        lastError_ = r.ok ? 0 : r.systemError != 0 ? r.systemError : int(dword3 >> 17);
        return r;
    }
    // Why this handle's last command sent by scsi() or nvme() failed: the
    // errno value when the request did not go through, else the device's
    // answer (SCSI: sense key << 16 | ASC << 8 | ASCQ; NVMe: the completion's
    // status field); 0 after a success.
    int lastCommandError() const { return lastError_; }
    virtual NvmeResult nvmeAdmin(const NvmeRequest& request) = 0;
    virtual MiniportResult miniport(MiniportRoute route, uint8_t* buffer, size_t inLength,
                                    size_t outLength) = 0;
    virtual Result<ScsiAddress> scsiAddress() = 0;

    // Geometry.
    virtual Result<uint64_t> capacityBytes() = 0;
    virtual Result<uint32_t> logicalSectorSize() = 0;

    // Raw sectors. offset and length are multiples of the logical sector size;
    // a transfer is whole or an error.
    virtual Status readAt(uint64_t offset, void* buffer, size_t length) = 0;
    virtual Status writeAt(uint64_t offset, const void* buffer, size_t length) = 0;
    virtual Status flush() = 0;

    // Disk only: zero the MBR sector and both GPT copies (header and entries,
    // start and end of the disk), flushed; the data between stays.
    virtual Status wipePartitionTables() = 0;
    // Disk only: make the system read the partition table again.
    virtual Status rereadPartitions() = 0;

    // Exclusive use: unmounts the volume (for a disk: every volume on it) and
    // holds it so no one else opens it. Fails with EBUSY, changing nothing, when
    // a volume is in use.
    virtual Status lockExclusive() = 0;
    // Ends exclusive use and mounts again what lockExclusive unmounted, where
    // the file system still allows it.
    virtual Status unlockExclusive() = 0;
    // Volume only: unmount and mount again at the same place.
    virtual Status remount() = 0;
    // Volume only: set the file system's label.
    virtual Status setVolumeLabel(const std::string& label) = 0;

  protected:
    // The backend's send; the backends apply sendScsiWithRules.
    virtual ScsiResult sendScsi(const ScsiRequest& request) = 0;

  private:
    ScsiResult lastScsi_;
    int lastError_ = 0;
};

// Sends request by sendOnce under the rules every storage backend applies:
// checks (a CDB of 6 to 16 bytes, data only with a direction and a buffer:
// else EINVAL before anything is sent), tries repeated at once up to
// request.tries (0 counts as 1), and data-in of up to kBufferedDataIn bytes
// that reaches request.data only when the command succeeds. sendOnce gets one
// try with its data phase in the request's data.
inline constexpr size_t kBufferedDataIn = 65536;
OUR_PLATFORM_API ScsiResult sendScsiWithRules(
    const ScsiRequest& request, const std::function<ScsiResult(const ScsiRequest&)>& sendOnce);

// Opens disks and volumes of one backend.
class StorageBackend {
  public:
    virtual ~StorageBackend() = default;
    virtual Result<std::unique_ptr<StorageDevice>> openDisk(int driveNumber, Access access) = 0;
    virtual Result<std::unique_ptr<StorageDevice>> openVolume(
        const std::filesystem::path& mountPoint, Access access) = 0;
};

// The backend for this process's environment: simulated drives under
// $DRIVESIM_ROOT when it is set, else the Linux one. Read at each call.
OUR_PLATFORM_API std::unique_ptr<StorageBackend> makeStorageBackend();

// Shorthands through makeStorageBackend().
OUR_PLATFORM_API Result<std::unique_ptr<StorageDevice>> openDisk(int driveNumber,
                                                                 Access access = Access::ReadWrite);
OUR_PLATFORM_API Result<std::unique_ptr<StorageDevice>> openVolume(
    const std::filesystem::path& mountPoint, Access access = Access::ReadWrite);

}  // namespace platform
