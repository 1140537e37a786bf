// The rules of a SCSI request that every storage backend shares.
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/storage.h"

namespace platform {
namespace {

// The same bounds sg_io::build checks: a CDB of 6 to 16 bytes, a buffer for any data, and a
// direction whenever there is data.
bool wellFormed(const ScsiRequest& r) {
    return r.cdb && r.cdbLength >= 6 && r.cdbLength <= 16 && (r.length == 0 || r.data) &&
           !(r.direction == Direction::None && r.length);
}

}  // namespace

ScsiResult sendScsiWithRules(const ScsiRequest& request,
                             const std::function<ScsiResult(const ScsiRequest&)>& sendOnce) {
    ScsiResult result;
    if (!wellFormed(request)) {
        result.systemError = EINVAL;
        result.triesUsed = 1;
        return result;
    }
    // A short data-in transfer goes to a staging buffer that is copied back only on success.
    // Larger reads and all writes use the caller's buffer directly, so a failed large read may
    // leave partial data there.
    const bool buffered = request.direction == Direction::FromDevice && request.length > 0 &&
                          request.length <= kBufferedDataIn;
    std::vector<uint8_t> staging(buffered ? request.length : 0);
    ScsiRequest once = request;
    once.tries = 1;
    if (buffered) once.data = staging.data();
    // Zero or negative tries still make one attempt. A malformed request reports one try without
    // any attempt.
    const int tries = request.tries > 0 ? request.tries : 1;
    for (int t = 1; t <= tries; ++t) {
        result = sendOnce(once);
        result.triesUsed = t;
        if (result.ok) break;
    }
    if (result.ok && buffered) std::memcpy(request.data, staging.data(), request.length);
    return result;
}

}  // namespace platform
