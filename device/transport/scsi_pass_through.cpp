/*
 * Sends SCSI command blocks through an open platform device and builds the plain commands on top
 * of that path. Every public sender checks its arguments first. The buffered forms then hand any
 * transfer above kBufferedLimit to the direct forms. All senders end in send, which issues one
 * request per try and turns the last failure into a status through ScsiCommandStatus. The
 * READ/WRITE(10), capacity and TEST UNIT READY helpers build their CDBs with the scsi_commands
 * builders and pick a sender by size. The volume controls run a StorageDevice member through
 * onVolume, and CleanDisk wipes the partition tables before making the system re-read them.
 */
#include "scsi_pass_through.h"

#include <cerrno>

#include "command_status.h"
#include "device/report/debug_print.h"
#include "device/report/trace_log.h"
#include "device/wire/scsi_commands.h"

namespace sealcore {

namespace {

// A missing CDB is reported only for an open device; a null device goes straight on to
// CheckSendable, which judges it together with the data pointer and length.
platform::Status checkArgs(DeviceHandle device, const uint8_t* cdb, const void* data,
                           uint32_t length) {
    if (device && !cdb) return NotSent("no command block");
    return CheckSendable(device, data, length);
}

// One request per try; debugTag names the direct form's retry lines.
platform::Status send(DeviceHandle device, const uint8_t* cdb, uint8_t cdbLength,
                      platform::Direction dir, void* data, uint32_t length, uint32_t timeoutSeconds,
                      int tries, const char* debugTag) {
    // A tries value of 0 or below still sends once; each pass asks the platform for a single try,
    // so the retry count is kept here and not in the platform layer.
    if (tries <= 0) tries = 1;
    platform::Status last;
    for (int t = 0; t < tries; ++t) {
        platform::ScsiRequest req;
        req.cdb = cdb;
        req.cdbLength = cdbLength;
        // A write with no bytes goes out as a no-data command, which is how ScsiTestUnitReady
        // (nullptr, 0, ToDevice) is sent; a zero-length read keeps FromDevice.
        req.direction =
            length == 0 && dir == platform::Direction::ToDevice ? platform::Direction::None : dir;
        req.data = data;
        req.length = length;
        req.timeoutSeconds = timeoutSeconds;
        req.tries = 1;
        const platform::ScsiResult& result = device->scsi(req);
        // Success ends the loop at once; a failed try records its status and is repeated
        // immediately, so only the last try's failure is returned.
        if (result.ok) return platform::Status::success();
        last = ScsiCommandStatus(*device, cdb, result);
        // Only the direct forms pass a tag (w1 or r1); the printed number is 1 when the platform
        // reported a system error and 0 otherwise.
        if (debugTag) DebugPrint("%s retry %d\n", debugTag, result.systemError != 0 ? 1 : 0);
    }
    return last;
}

// Shared by the volume controls: a null volume fails with NotSent, otherwise the given
// StorageDevice member runs on it and its status is returned unchanged.
platform::Status onVolume(DeviceHandle volume,
                          platform::Status (platform::StorageDevice::*step)()) {
    if (!volume) return NotSent("no open volume");
    return (volume->*step)();
}

}  // namespace

platform::Status ScsiPassThroughOut(DeviceHandle device, const uint8_t* cdb, uint8_t cdbLength,
                                    const uint8_t* data, uint32_t length, uint32_t timeoutSeconds,
                                    int tries) {
    if (platform::Status s = checkArgs(device, cdb, data, length); !s) return s;
    // Example: 65536 bytes stays buffered, 65537 goes to the direct form, which checks the
    // arguments again before sending.
    if (length > kBufferedLimit) {
        return ScsiPassThroughDirectOut(device, cdb, cdbLength, data, length, timeoutSeconds,
                                        tries);
    }
    return send(device, cdb, cdbLength, platform::Direction::ToDevice, const_cast<uint8_t*>(data),
                length, timeoutSeconds, tries, nullptr);
}

platform::Status ScsiPassThroughIn(DeviceHandle device, const uint8_t* cdb, uint8_t cdbLength,
                                   uint8_t* data, uint32_t length, uint32_t timeoutSeconds,
                                   int tries) {
    if (platform::Status s = checkArgs(device, cdb, data, length); !s) return s;
    if (length > kBufferedLimit) {
        return ScsiPassThroughDirectIn(device, cdb, cdbLength, data, length, timeoutSeconds, tries);
    }
    return send(device, cdb, cdbLength, platform::Direction::FromDevice, data, length,
                timeoutSeconds, tries, nullptr);
}

platform::Status ScsiPassThroughDirectOut(DeviceHandle device, const uint8_t* cdb,
                                          uint8_t cdbLength, const uint8_t* data, uint32_t length,
                                          uint32_t timeoutSeconds, int tries) {
    if (platform::Status s = checkArgs(device, cdb, data, length); !s) return s;
    return send(device, cdb, cdbLength, platform::Direction::ToDevice, const_cast<uint8_t*>(data),
                length, timeoutSeconds, tries, "w1");
}

platform::Status ScsiPassThroughDirectIn(DeviceHandle device, const uint8_t* cdb, uint8_t cdbLength,
                                         uint8_t* data, uint32_t length, uint32_t timeoutSeconds,
                                         int tries) {
    if (platform::Status s = checkArgs(device, cdb, data, length); !s) return s;
    return send(device, cdb, cdbLength, platform::Direction::FromDevice, data, length,
                timeoutSeconds, tries, "r1");
}

platform::Status ScsiWrite10(DeviceHandle device, uint32_t lba, const uint8_t* buffer,
                             uint16_t count, bool forceDirect, uint32_t timeoutSeconds, int tries) {
    const Cdb10 cdb = BuildWrite10(lba, count);
    const uint32_t length = uint32_t(count) * kSectorSize;
    // With 512-byte sectors, 129 is the first count above kBufferedLimit: 128 x 512 = 65536 still
    // fits the buffered form, 129 x 512 = 66048 does not; a uint16 count times 512 always fits the
    // uint32 length.
    if (count >= 129 || forceDirect) {
        return ScsiPassThroughDirectOut(device, cdb.data(), 10, buffer, length, timeoutSeconds,
                                        tries);
    }
    return ScsiPassThroughOut(device, cdb.data(), 10, buffer, length, timeoutSeconds, tries);
}

platform::Status ScsiRead10(DeviceHandle device, uint32_t lba, uint8_t* buffer, uint16_t count,
                            bool forceDirect, uint32_t timeoutSeconds, int tries) {
    const Cdb10 cdb = BuildRead10(lba, count);
    const uint32_t length = uint32_t(count) * kSectorSize;
    if (count >= 129 || forceDirect) {
        return ScsiPassThroughDirectIn(device, cdb.data(), 10, buffer, length, timeoutSeconds,
                                       tries);
    }
    return ScsiPassThroughIn(device, cdb.data(), 10, buffer, length, timeoutSeconds, tries);
}

platform::Status ScsiReadCapacity10(DeviceHandle device, uint64_t* sectorCount,
                                    uint32_t* blockLength) {
    const Cdb10 cdb = BuildReadCapacity10();
    // Eight reply bytes, a ten-second timeout and four tries; the outputs are written only after
    // the capacity is parsed, so a failure leaves them untouched.
    uint8_t reply[8] = {};
    if (platform::Status s = ScsiPassThroughIn(device, cdb.data(), 10, reply, sizeof reply, 10, 4);
        !s) {
        return s;
    }
    // Two TiB and more: the 10-byte form cannot say how large.
    if (NeedsReadCapacity16(reply)) return ScsiReadCapacity16(device, sectorCount, blockLength);
    const Capacity cap = ParseReadCapacity10(reply);
    if (sectorCount) *sectorCount = cap.sectorCount;
    if (blockLength) *blockLength = cap.blockLength;
    return platform::Status::success();
}

platform::Status ScsiReadCapacity16(DeviceHandle device, uint64_t* sectorCount,
                                    uint32_t* blockLength) {
    const Cdb16 cdb = BuildReadCapacity16();
    uint8_t reply[32] = {};
    if (platform::Status s = ScsiPassThroughIn(device, cdb.data(), 16, reply, sizeof reply, 10, 4);
        !s) {
        return s;
    }
    const Capacity cap = ParseReadCapacity16(reply);
    if (sectorCount) *sectorCount = cap.sectorCount;
    if (blockLength) *blockLength = cap.blockLength;
    return platform::Status::success();
}

platform::Status ScsiTestUnitReady(DeviceHandle device) {
    const Cdb16 cdb = BuildTestUnitReady();
    // Sent once through the buffered form with no data and a ten-second timeout; the zero length
    // makes send use no data phase.
    return ScsiPassThroughOut(device, cdb.data(), 16, nullptr, 0, 10, 1);
}

bool StillPluggedIn(DeviceHandle disk) {
    if (!disk) return false;
    // The returned status is not used: the answer comes from the system error the device kept from
    // this request, so a sense refusal or timeout with any other error still counts as plugged in.
    ScsiTestUnitReady(disk);
    const int error = disk->lastScsiResult().systemError;
    return error != ENODEV && error != ENXIO;
}

platform::Status LockVolume(DeviceHandle volume) {
    return onVolume(volume, &platform::StorageDevice::lockExclusive);
}
platform::Status UnlockVolume(DeviceHandle volume) {
    return onVolume(volume, &platform::StorageDevice::unlockExclusive);
}
// Unmounting is part of taking the volume for exclusive use here.
platform::Status DismountVolume(DeviceHandle volume) {
    return onVolume(volume, &platform::StorageDevice::lockExclusive);
}

platform::Status GetScsiAddress(DeviceHandle device, uint8_t* port, uint8_t* path, uint8_t* target,
                                uint8_t* lun) {
    if (!device) return NotSent("no open drive");
    auto address = device->scsiAddress();
    // A failed lookup returns the platform's status as it is and writes none of the outputs; each
    // null output pointer is skipped.
    if (!address) return address.status;
    if (port) *port = address.value.port;
    if (path) *path = address.value.path;
    if (target) *target = address.value.target;
    if (lun) *lun = address.value.lun;
    return platform::Status::success();
}

int CleanDisk(DeviceHandle disk) {
    if (!disk) return EBADF;
    // Wipe first, then re-read; the re-read is skipped when the wipe fails, each failure is logged
    // and its system error returned, and the handle is never closed here.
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

}  // namespace sealcore
