// A storage device for byte-table tests: records every request it is handed
// and answers through replaceable responders (default: success, no data).
#pragma once

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/storage.h"

// One SCSI request as the fake saw it: the CDB bytes copied out, the direction, the requested
// length, the outgoing bytes and the timeout in seconds.
struct SentScsi {
    std::vector<uint8_t> cdb;
    platform::Direction direction;
    size_t length;
    // Filled only for ToDevice requests that carry a data pointer; otherwise left empty.
    std::vector<uint8_t> dataOut;  // what went to the device
    uint32_t timeout;
};

// One miniport call: the route, a copy of the buffer as it stood before any responder ran, and
// both lengths.
struct SentMiniport {
    platform::MiniportRoute route;
    std::vector<uint8_t> block;
    size_t inLength;
    size_t outLength;
};

class FakeStorageDevice : public platform::StorageDevice {
  public:
    // Each log grows by one entry per call, in call order. Responders receive the index of their
    // own entry, so a test can tell a first attempt from a retry.
    std::vector<SentScsi> scsiSent;
    std::vector<platform::NvmeRequest> nvmeSent;
    // Only the 64-byte command of each NVMe request, for tests that compare command bytes alone.
    std::vector<std::array<uint8_t, 64>> nvmeCommands;
    std::vector<SentMiniport> miniportSent;

    // Fill data (for data-in) and return the result.
    std::function<platform::ScsiResult(const platform::ScsiRequest&, size_t index)> onScsi;
    // With no responder set, NVMe requests succeed with no data and miniport calls answer {true,
    // 0}.
    std::function<platform::NvmeResult(const platform::NvmeRequest&, size_t index)> onNvme;
    std::function<platform::MiniportResult(uint8_t* block, size_t index)> onMiniport;
    platform::ScsiAddress address{3, 1, 0, 0};
    // Default-constructed statuses are returned as they are. A test sets one to make wiping or
    // rereading fail, and the counters below show how often each was called.
    platform::Status wipeStatus;
    platform::Status rereadStatus;
    int wipes = 0;
    int rereads = 0;

    platform::DeviceKind kind() const override { return platform::DeviceKind::Disk; }
    int driveNumber() const override { return 1; }
    std::string name() const override { return "fake"; }

    // The request is logged before the responder runs, so a responder that inspects scsiSent
    // already sees it. Without a responder the request succeeds with the whole length reported as
    // transferred, and no data-in buffer is touched.
    platform::ScsiResult sendScsi(const platform::ScsiRequest& r) override {
        SentScsi s{std::vector<uint8_t>(r.cdb, r.cdb + r.cdbLength),
                   r.direction,
                   r.length,
                   {},
                   r.timeoutSeconds};
        // A null data pointer on a ToDevice request leaves dataOut empty instead of being read.
        if (r.direction == platform::Direction::ToDevice && r.data) {
            auto* p = static_cast<const uint8_t*>(r.data);
            s.dataOut.assign(p, p + r.length);
        }
        scsiSent.push_back(s);
        if (onScsi) return onScsi(r, scsiSent.size() - 1);
        platform::ScsiResult ok;
        ok.ok = true;
        ok.transferred = r.length;
        return ok;
    }
    platform::NvmeResult nvmeAdmin(const platform::NvmeRequest& r) override {
        nvmeSent.push_back(r);
        nvmeCommands.push_back(r.command);
        if (onNvme) return onNvme(r, nvmeSent.size() - 1);
        platform::NvmeResult ok;
        ok.ok = true;
        return ok;
    }
    platform::MiniportResult miniport(platform::MiniportRoute route, uint8_t* buffer,
                                      size_t inLength, size_t outLength) override {
        // Copies max(inLength, outLength) bytes, so the caller's buffer must hold at least that
        // many.
        miniportSent.push_back(
            {route, std::vector<uint8_t>(buffer, buffer + std::max(inLength, outLength)), inLength,
             outLength});
        if (onMiniport) return onMiniport(buffer, miniportSent.size() - 1);
        return {true, 0};
    }
    platform::Result<platform::ScsiAddress> scsiAddress() override {
        return platform::Result<platform::ScsiAddress>::of(address);
    }
    // Capacity 0 and 512-byte sectors are fixed answers, not settable.
    platform::Result<uint64_t> capacityBytes() override {
        return platform::Result<uint64_t>::of(0);
    }
    platform::Result<uint32_t> logicalSectorSize() override {
        return platform::Result<uint32_t>::of(512);
    }
    platform::Status readAt(uint64_t, void*, size_t) override { return {}; }
    platform::Status writeAt(uint64_t, const void*, size_t) override { return {}; }
    platform::Status flush() override { return {}; }
    platform::Status wipePartitionTables() override {
        ++wipes;
        return wipeStatus;
    }
    platform::Status rereadPartitions() override {
        ++rereads;
        return rereadStatus;
    }
    platform::Status lockExclusive() override { return {}; }
    platform::Status unlockExclusive() override { return {}; }
    platform::Status remount() override { return {}; }
    platform::Status setVolumeLabel(const std::string&) override { return {}; }
};

// A check-condition result (status 0x02) carrying the given sense key, ASC, ASCQ and optional raw
// sense bytes; ok is never set here.
inline platform::ScsiResult scsiFailure(uint8_t key, uint8_t asc, uint8_t ascq,
                                        std::vector<uint8_t> sense = {}) {
    platform::ScsiResult r;
    r.status = 0x02;
    r.senseKey = key;
    r.asc = asc;
    r.ascq = ascq;
    r.sense = std::move(sense);
    return r;
}

// A result with only a system error of EIO set, for a request that failed below the SCSI layer.
inline platform::ScsiResult transportFailure() {
    platform::ScsiResult r;
    r.systemError = EIO;
    return r;
}
