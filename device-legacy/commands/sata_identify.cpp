/*
 * Sends IDENTIFY DEVICE over up to three routes in turn. Before each retry it stores the route it
 * is about to try in both the handle and the entry, so whichever route answers is the one kept.
 * The answer then fills the entry.
 */
#include "commands/sata_identify.h"

#include <array>

#include "commands/drive_error.h"
#include "device/report/device_failure.h"
#include "device/report/trace_log.h"
#include "device/transport/command_status.h"
#include "table/entry_identity.h"

namespace glimora {
namespace {

constexpr size_t kAtaIdentifyLength = 512;

}  // namespace

void SetCommandPath(sealcore::DriveHandle& drive, DeviceEntry& entry, uint8_t path) {
    drive.commandPath = path;
    entry.commandPath = path;
}

platform::Status IdentifySataDisk(sealcore::DriveHandle& drive, DeviceEntry& entry) {
    static const char* const kTry[] = {"first", "second", "third"};
    static const uint8_t kNextPath[] = {sealcore::kPathSat, sealcore::kPathAtaDirect};
    std::array<uint8_t, kAtaIdentifyLength> id{};
    platform::Status failed;
    // When all three tries fail, the handle and the entry are left on the direct ATA route and the
    // last failure is returned.
    for (int t = 0; t < 3; ++t) {
        // Try 1 keeps the handle's route; tries 2 and 3 switch to SAT and then to direct ATA.
        if (t > 0) SetCommandPath(drive, entry, kNextPath[t - 1]);
        failed = IdentifyDevice(drive, id.data(), 0, 0);
        // A true status means this try succeeded.
        if (failed) {
            sealcore::TraceLog(sealcore::kTraceDetail, "Physcialdrive%d Bus type = %d\n",
                               entry.physicalNumber, entry.commandPath);
            FillFromAtaIdentify(entry, id.data());
            return failed;
        }
        sealcore::TraceLog(sealcore::kTraceError,
                           "IdentifySataDisk %s %d error, errcode=%d, Bustype=%d\n", kTry[t],
                           entry.physicalNumber, DriveErrorCode(drive.device), entry.commandPath);
        sealcore::TraceFailure(sealcore::Because("IdentifySataDisk", failed));
    }
    return failed;
}

}  // namespace glimora
