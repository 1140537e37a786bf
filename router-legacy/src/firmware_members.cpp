// The exported member of the older build's firmware lookup: compiled into the
// shared library itself, not through the lookup's static library, whose
// symbols the library keeps to itself.
#include "dispatch/router_private.h"

int ApiRouter::getUpgradeStatusFromLocal(const std::string& firmwareVersion,
                                         const std::string& model, const std::string& product,
                                         std::string& result, std::string& message) {
    return d_->firmware->upgradeStatus(firmwareVersion, model, product, result, message);
}
