/*
 * Sets the 8-character revision stamp in the drive's firmware information and checks that it took.
 * The steps are an optional pause, vendor-command authorisation, a read of the information block,
 * a write of the stamp through SetFwRever, and a second read whose area must match what was sent.
 * Each failure goes through traced, which logs the step's line and then the reason, and returns
 * the status unchanged.
 */
#include "families/base/fw_rever.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "device/report/device_failure.h"
#include "device/report/trace_log.h"
#include "device/transport/command_status.h"
#include "device/transport/device_sleep.h"
#include "families/base/family_texts.h"

namespace glimora {

namespace {

platform::Status traced(const char* line, platform::Status status) {
    sealcore::TraceLog(sealcore::kTraceError, "%s", line);
    sealcore::TraceFailure(sealcore::Because("ModifyFwRever", status));
    return status;
}

}  // namespace

platform::Status ModifyFwRever(VendorCommandSet& vc, sealcore::DriveHandle drive,
                               const std::string& fwRever, const FwReverPlace& place) {
    sealcore::TraceLog(sealcore::kTraceProgress, "ModifyFwRever() start...\n");
    // A zero pause skips the sleep entirely.
    if (place.pause.count() > 0) sealcore::DeviceSleep(place.pause);
    if (platform::Status s = vc.AuthorizeVendorCommands(drive); !s) {
        return traced(place.authorizeError, s);
    }
    std::array<uint8_t, fwinfo::kSize> info{};
    if (platform::Status s = vc.ReadFirmwareInfo(drive, info.data(), info.size()); !s) {
        return traced("Error:Get firmware information error.\n", s);
    }
    std::array<uint8_t, 512> sector{};
    // The sector starts as a copy of the current area, so only its first 8 bytes change when the
    // stamp is laid over it; the rest of the 512 bytes past the area stay zero.
    std::memcpy(sector.data(), info.data() + place.offset, fwinfo::kFwReverBytes);
    const std::string rever = BlankField8(fwRever);
    std::memcpy(sector.data(), rever.data(), 8);
    if (platform::Status s = vc.SetFwRever(drive, sector.data(), sector.size()); !s) {
        return traced("Error:Set FwRever error.\n", s);
    }
    if (platform::Status s = vc.ReadFirmwareInfo(drive, info.data(), info.size()); !s) {
        return traced("Error:Get firmware information error.\n", s);
    }
    // The reread area must equal the sent bytes over the whole area length, not only the stamp, so
    // any difference fails with EIO.
    if (std::memcmp(info.data() + place.offset, sector.data(), fwinfo::kFwReverBytes) != 0) {
        return traced("Error:Set FwRever error.\n",
                      platform::Status::failure(EIO, "the drive kept its former stamp"));
    }
    sealcore::TraceLog(sealcore::kTraceProgress, "ModifyFwRever() end...\n");
    return platform::Status::success();
}

}  // namespace glimora
