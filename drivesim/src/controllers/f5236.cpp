// The 5236 controllers: firmware goes only through the standard NVMe
// download and commit; they answer no vendor command at all.
#include "generic.h"

namespace drivesim {
namespace {

class Controller5236 : public GenericController {
  public:
    bool vendor(DriveCore&, const VendorCall&) const override { return false; }
    std::optional<NvmeOutcome> nvmeVendor(DriveCore&, const uint8_t*, Direction, uint8_t*,
                                          size_t) const override {
        return std::nullopt;
    }
};

}  // namespace
}  // namespace drivesim

DRIVESIM_CONTROLLER(f5236, Controller5236)
