// The exported members of this build's firmware lookup: compiled into the
// shared library itself, not through the lookup's static library, whose
// symbols the library keeps to itself.
#include "dispatch/router_private.h"

int ApiRouter::getUpgradeStatusFromLocalV2(const std::string& firmwareVersion,
                                           const std::string& model, const std::string& product,
                                           std::string& result, std::string& message) {
    return d_->firmware->upgradeStatus(firmwareVersion, model, product, result, message);
}

std::string ApiRouter::getResourceFWVersionByCap(const std::string& capacityKey,
                                                 const std::string& editionCode) {
    return d_->firmware->offeredVersion(capacityKey, editionCode);
}
