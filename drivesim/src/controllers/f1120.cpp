// The 1120 controllers: the generic vendor commands, plus what the family
// does of its own. Its SATA parts report "FW MODE" in IDENTIFY (byte 472);
// the update status stays readable after new firmware restarted the
// controller; and the recovery commands (capacity, user data) are answered
// only by recovery firmware, an image whose version text begins with "RC",
// which then serves them without authorisation.
#include <cstring>

#include "generic.h"

namespace drivesim {
namespace {

bool runsRecoveryFirmware(const DriveCore& core) {
    return core.id.firmwareVersion.compare(0, 2, "RC") == 0;
}

class Controller1120 : public GenericController {
  public:
    void identifyAta(const DriveCore& core, uint8_t* identify) const override {
        GenericController::identifyAta(core, identify);
        std::memset(identify + 472, 0, 8);
        std::memcpy(identify + 472, "FW MODE", 7);
    }

  protected:
    bool vendorRead(DriveCore& core, const VendorCall& call) const override {
        if (call.subCode == vendor::kRecoveryCapacity || call.subCode == vendor::kRecoveryData) {
            if (!runsRecoveryFirmware(core)) return false;
            // The recovery firmware needs no authorisation of its own.
            return asAuthorised(core, [&] { return GenericController::vendorRead(core, call); });
        }
        return GenericController::vendorRead(core, call);
    }

    bool vendorWrite(DriveCore& core, const VendorCall& call) const override {
        // The update status request is the one exchange a restarted
        // controller takes before it is authorised again.
        if (call.subCode == vendor::kExchange && !authorised(core) && call.length >= 512 &&
            call.data[0] == vendor::kReadUpdateStatus) {
            return asAuthorised(core, [&] { return GenericController::vendorWrite(core, call); });
        }
        return GenericController::vendorWrite(core, call);
    }
};

}  // namespace
}  // namespace drivesim

DRIVESIM_CONTROLLER(f1120, Controller1120)
