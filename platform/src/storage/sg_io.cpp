/*
 * Fills a Linux sg_io_hdr for one SCSI command and sends it through the injected ioctl. It then
 * turns the header's SCSI status, sense data and host and driver bytes into a ScsiResult with an
 * errno-style systemError.
 */
#include "sg_io.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace platform::sg_io {
namespace {

// Used when the request gives a timeout of zero.
constexpr uint32_t kDefaultTimeoutSeconds = 60;

// Host byte values that say more than "transport error".
constexpr uint16_t kHostNoConnect = 0x01;
constexpr uint16_t kHostTimeOut = 0x03;
// Driver byte: the low nibble is the outcome; 0x08 only says sense is present.
constexpr uint16_t kDriverSense = 0x08;
constexpr uint16_t kDriverTimeout = 0x06;

ScsiResult failed(int error) {
    ScsiResult r;
    r.systemError = error;
    return r;
}

}  // namespace

void parseSense(const uint8_t* sense, size_t length, uint8_t& key, uint8_t& asc, uint8_t& ascq) {
    key = asc = ascq = 0;
    if (!sense || length < 1) return;
    // Bit 7 only marks the information field valid, so 0xF0 reads as fixed format 0x70. Each field
    // is taken only when length reaches its byte, and an unknown format leaves all three fields
    // zero.
    const uint8_t code = sense[0] & 0x7F;
    if (code == 0x70 || code == 0x71) {
        if (length > 2) key = sense[2] & 0x0F;
        if (length > 12) asc = sense[12];
        if (length > 13) ascq = sense[13];
    } else if (code == 0x72 || code == 0x73) {
        if (length > 1) key = sense[1] & 0x0F;
        if (length > 2) asc = sense[2];
        if (length > 3) ascq = sense[3];
    }
}

Status build(const ScsiRequest& request, void* buffer, sg_io_hdr_t& hdr, uint8_t* sense) {
    if (!request.cdb || request.cdbLength < 6 || request.cdbLength > 16)
        return Status::failure(EINVAL, "CDB must be 6 to 16 bytes");
    if (request.length > 0 && !buffer) return Status::failure(EINVAL, "no data buffer");
    // dxfer_len is an unsigned int, so a longer transfer cannot be described.
    if (request.length > UINT_MAX) return Status::failure(EINVAL, "transfer too long");
    if (request.length > 0 && request.direction == Direction::None)
        return Status::failure(EINVAL, "data without a direction");

    std::memset(&hdr, 0, sizeof hdr);
    std::memset(sense, 0, kSenseLength);
    // SG_IO accepts the header only with 'S' here.
    hdr.interface_id = 'S';
    hdr.cmdp = const_cast<unsigned char*>(request.cdb);
    hdr.cmd_len = static_cast<unsigned char>(request.cdbLength);
    hdr.sbp = sense;
    hdr.mx_sb_len = kSenseLength;
    if (request.length == 0) {
        hdr.dxfer_direction = SG_DXFER_NONE;
    } else {
        hdr.dxfer_direction =
            request.direction == Direction::ToDevice ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
        hdr.dxferp = buffer;
        hdr.dxfer_len = static_cast<unsigned>(request.length);
    }
    const uint32_t seconds =
        request.timeoutSeconds ? request.timeoutSeconds : kDefaultTimeoutSeconds;
    // For example, no timeout gives 60000 ms, and very large values clamp at UINT_MAX.
    hdr.timeout = seconds > UINT_MAX / 1000 ? UINT_MAX : seconds * 1000;
    return Status::success();
}

ScsiResult interpret(const sg_io_hdr_t& hdr, int ioctlResult, int ioctlErrno) {
    if (ioctlResult < 0) return failed(ioctlErrno ? ioctlErrno : EIO);

    ScsiResult r;
    r.status = hdr.status;
    const size_t senseLength = std::min<size_t>(hdr.sb_len_wr, kSenseLength);
    if (senseLength > 0 && hdr.sbp) {
        r.sense.assign(hdr.sbp, hdr.sbp + senseLength);
        parseSense(hdr.sbp, senseLength, r.senseKey, r.asc, r.ascq);
    }
    const int resid = hdr.resid < 0 ? 0 : hdr.resid;
    // For example, 4096 bytes requested with a residual of 512 reports 3584; a negative residual
    // counts as none.
    r.transferred = hdr.dxfer_len > unsigned(resid) ? hdr.dxfer_len - unsigned(resid) : 0;

    const uint16_t driver = hdr.driver_status & 0x0F;
    if (hdr.host_status != 0) {
        r.systemError = hdr.host_status == kHostNoConnect ? ENODEV
                        : hdr.host_status == kHostTimeOut ? ETIMEDOUT
                                                          : EIO;
    } else if (driver != 0 && driver != kDriverSense) {
        r.systemError = driver == kDriverTimeout ? ETIMEDOUT : EIO;
    }
    // Success needs no transport error, SCSI status 0 and no sense condition. A driver byte that
    // only says sense is present is left to the sense check.
    r.ok = r.systemError == 0 && r.status == 0 && r.senseValue() == 0;
    return r;
}

ScsiResult sendOnce(int fd, const ScsiRequest& request, const linux_env::IoctlFn& ioctl) {
    sg_io_hdr_t hdr;
    uint8_t sense[kSenseLength];
    Status built = build(request, request.data, hdr, sense);
    if (!built) return failed(built.error);
    // Cleared so a failure that leaves errno unset becomes EIO in interpret.
    errno = 0;
    int rc = ioctl(fd, SG_IO, &hdr);
    return interpret(hdr, rc, errno);
}

}  // namespace platform::sg_io
