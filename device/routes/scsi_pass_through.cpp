/*
 * Sends SCSI commands through the device's scsi call and builds block read and write, capacity and
 * unit-ready helpers on it, plus volume locking, address lookup and partition-table wiping. The
 * buffered In and Out forms hand transfers longer than kBufferedLimit to the Direct forms. Both
 * kinds end in send, which makes one single-try platform request per attempt; they differ only in
 * the retry tag it logs. Each bool helper returns false on a null device, and CleanDisk returns
 * EBADF.
 */
#include "scsi_pass_through.h"

#include "debug_print.h"
#include "scsi_commands.h"
#include "trace_log.h"

namespace {

// A null data pointer is accepted only for a zero-length transfer.
bool validArgs(DeviceHandle device, const uint8_t* cdb, const void* data, uint32_t length) {
    return device && cdb && (data || length == 0);
}

// One request per try; debugTag names the direct form's retry lines.
bool send(DeviceHandle device, const uint8_t* cdb, uint8_t cdbLength, platform::Direction dir,
          void* data, uint32_t length, uint32_t timeoutSeconds, int tries, const char* debugTag) {
    // A tries value of 0 or below still makes one attempt; retries follow at once, with no pause
    // between them.
    if (tries <= 0) tries = 1;
    for (int t = 0; t < tries; ++t) {
        platform::ScsiRequest req;
        req.cdb = cdb;
        req.cdbLength = cdbLength;
        // An outgoing command with no data, such as test unit ready, is sent with no data phase.
        req.direction =
            length == 0 && dir == platform::Direction::ToDevice ? platform::Direction::None : dir;
        req.data = data;
        req.length = length;
        req.timeoutSeconds = timeoutSeconds;
        // This loop does the retrying, so the platform is asked for one try each time.
        req.tries = 1;
        const platform::ScsiResult& result = device->scsi(req);
        if (result.ok) return true;
        // Only the direct forms log; the number is 1 when the platform reported a system error,
        // else 0.
        if (debugTag) DebugPrint("%s retry %d\n", debugTag, result.systemError != 0 ? 1 : 0);
    }
    return false;
}

}  // namespace

bool ScsiPassThroughOut(DeviceHandle device, const uint8_t* cdb, uint8_t cdbLength,
                        const uint8_t* data, uint32_t length, uint32_t timeoutSeconds, int tries) {
    if (!validArgs(device, cdb, data, length)) return false;
    if (length > kBufferedLimit) {
        return ScsiPassThroughDirectOut(device, cdb, cdbLength, data, length, timeoutSeconds,
                                        tries);
    }
    return send(device, cdb, cdbLength, platform::Direction::ToDevice, const_cast<uint8_t*>(data),
                length, timeoutSeconds, tries, nullptr);
}

bool ScsiPassThroughIn(DeviceHandle device, const uint8_t* cdb, uint8_t cdbLength, uint8_t* data,
                       uint32_t length, uint32_t timeoutSeconds, int tries) {
    if (!validArgs(device, cdb, data, length)) return false;
    if (length > kBufferedLimit) {
        return ScsiPassThroughDirectIn(device, cdb, cdbLength, data, length, timeoutSeconds, tries);
    }
    return send(device, cdb, cdbLength, platform::Direction::FromDevice, data, length,
                timeoutSeconds, tries, nullptr);
}

bool ScsiPassThroughDirectOut(DeviceHandle device, const uint8_t* cdb, uint8_t cdbLength,
                              const uint8_t* data, uint32_t length, uint32_t timeoutSeconds,
                              int tries) {
    if (!validArgs(device, cdb, data, length)) return false;
    return send(device, cdb, cdbLength, platform::Direction::ToDevice, const_cast<uint8_t*>(data),
                length, timeoutSeconds, tries, "w1");
}

bool ScsiPassThroughDirectIn(DeviceHandle device, const uint8_t* cdb, uint8_t cdbLength,
                             uint8_t* data, uint32_t length, uint32_t timeoutSeconds, int tries) {
    if (!validArgs(device, cdb, data, length)) return false;
    return send(device, cdb, cdbLength, platform::Direction::FromDevice, data, length,
                timeoutSeconds, tries, "r1");
}

bool ScsiWrite10(DeviceHandle device, uint32_t lba, const uint8_t* buffer, uint16_t count,
                 bool forceDirect, uint32_t timeoutSeconds, int tries) {
    const Cdb10 cdb = BuildWrite10(lba, count);
    const uint32_t length = uint32_t(count) * kSectorSize;
    // Count 128 goes through the buffered form, which may still switch to direct by length; 129 or
    // more always goes direct. The length is count times kSectorSize.
    if (count >= 129 || forceDirect) {
        return ScsiPassThroughDirectOut(device, cdb.data(), 10, buffer, length, timeoutSeconds,
                                        tries);
    }
    return ScsiPassThroughOut(device, cdb.data(), 10, buffer, length, timeoutSeconds, tries);
}

bool ScsiRead10(DeviceHandle device, uint32_t lba, uint8_t* buffer, uint16_t count,
                bool forceDirect, uint32_t timeoutSeconds, int tries) {
    const Cdb10 cdb = BuildRead10(lba, count);
    const uint32_t length = uint32_t(count) * kSectorSize;
    if (count >= 129 || forceDirect) {
        return ScsiPassThroughDirectIn(device, cdb.data(), 10, buffer, length, timeoutSeconds,
                                       tries);
    }
    return ScsiPassThroughIn(device, cdb.data(), 10, buffer, length, timeoutSeconds, tries);
}

bool ScsiReadCapacity10(DeviceHandle device, uint64_t* sectorCount, uint32_t* blockLength) {
    const Cdb10 cdb = BuildReadCapacity10();
    uint8_t reply[8] = {};
    // 10-second timeout and 4 tries; the 8-byte reply is parsed here only when the 16-byte form
    // isn't needed.
    if (!ScsiPassThroughIn(device, cdb.data(), 10, reply, sizeof reply, 10, 4)) return false;
    // Two TiB and more: the 10-byte form cannot say how large.
    if (NeedsReadCapacity16(reply)) return ScsiReadCapacity16(device, sectorCount, blockLength);
    const Capacity cap = ParseReadCapacity10(reply);
    // Both outputs are optional, and nothing is written on failure.
    if (sectorCount) *sectorCount = cap.sectorCount;
    if (blockLength) *blockLength = cap.blockLength;
    return true;
}

bool ScsiReadCapacity16(DeviceHandle device, uint64_t* sectorCount, uint32_t* blockLength) {
    const Cdb16 cdb = BuildReadCapacity16();
    uint8_t reply[32] = {};
    if (!ScsiPassThroughIn(device, cdb.data(), 16, reply, sizeof reply, 10, 4)) return false;
    const Capacity cap = ParseReadCapacity16(reply);
    if (sectorCount) *sectorCount = cap.sectorCount;
    if (blockLength) *blockLength = cap.blockLength;
    return true;
}

bool ScsiTestUnitReady(DeviceHandle device) {
    const Cdb16 cdb = BuildTestUnitReady();
    // With no data buffer the request carries no data phase, and it gets a single try.
    return ScsiPassThroughOut(device, cdb.data(), 16, nullptr, 0, 10, 1);
}

bool LockVolume(DeviceHandle volume) {
    return volume && volume->lockExclusive().ok();
}
bool UnlockVolume(DeviceHandle volume) {
    return volume && volume->unlockExclusive().ok();
}
// Unmounting is part of taking the volume for exclusive use here.
bool DismountVolume(DeviceHandle volume) {
    return volume && volume->lockExclusive().ok();
}

bool GetScsiAddress(DeviceHandle device, uint8_t* port, uint8_t* path, uint8_t* target,
                    uint8_t* lun) {
    if (!device) return false;
    auto address = device->scsiAddress();
    if (!address) return false;
    // Each output is optional and is written only once the address has been obtained.
    if (port) *port = address.value.port;
    if (path) *path = address.value.path;
    if (target) *target = address.value.target;
    if (lun) *lun = address.value.lun;
    return true;
}

// Returns 0 on success, otherwise the platform error of the first failing step; partitions are
// re-read only after the wipe succeeds.
int CleanDisk(DeviceHandle disk) {
    if (!disk) return EBADF;
    platform::Status s = disk->wipePartitionTables();
    if (!s) {
        TraceLog(kTraceError, "Error:%d CleanDisk(IOCTL_DISK_DELETE_DRIVE_LAYOUT) error", s.error);
        return s.error;
    }
    s = disk->rereadPartitions();
    if (!s) {
        TraceLog(kTraceError, "Error:%d CleanDisk(IOCTL_DISK_UPDATE_PROPERTIES) error", s.error);
        return s.error;
    }
    return 0;
}
