#include "families/base/fw_rever.h"

#include <array>
#include <cstring>

#include "device_sleep.h"
#include "families/base/family_texts.h"
#include "trace_log.h"

namespace glimora {

bool ModifyFwRever(VendorCommandSet& vc, DriveHandle drive, const std::string& fwRever,
                   const FwReverPlace& place) {
    TraceLog(2, "ModifyFwRever() start...\n");
    if (place.pause.count() > 0) DeviceSleep(place.pause);
    if (!vc.AuthorizeVendorCommands(drive)) {
        TraceLog(128, "%s", place.authorizeError);
        return false;
    }
    std::array<uint8_t, fwinfo::kSize> info{};
    if (!vc.ReadFirmwareInfo(drive, info.data(), info.size())) {
        TraceLog(128, "Error:Get firmware information error.\n");
        return false;
    }
    std::array<uint8_t, 512> sector{};
    std::memcpy(sector.data(), info.data() + place.offset, fwinfo::kFwReverBytes);
    const std::string rever = BlankField8(fwRever);
    std::memcpy(sector.data(), rever.data(), 8);
    if (!vc.SetFwRever(drive, sector.data(), sector.size())) {
        TraceLog(128, "Error:Set FwRever error.\n");
        return false;
    }
    if (!vc.ReadFirmwareInfo(drive, info.data(), info.size())) {
        TraceLog(128, "Error:Get firmware information error.\n");
        return false;
    }
    if (std::memcmp(info.data() + place.offset, sector.data(), fwinfo::kFwReverBytes) != 0) {
        TraceLog(128, "Error:Set FwRever error.\n");
        return false;
    }
    TraceLog(2, "ModifyFwRever() end...\n");
    return true;
}

}  // namespace glimora
