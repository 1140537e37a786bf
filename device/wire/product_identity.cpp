/*
 * Accepts a drive only when its serial starts with KRE or KRH and its firmware starts with KRV.
 * Texts shorter than three characters fail the compare.
 */
#include "product_identity.h"

namespace sealcore {

bool HasProductPrefixes(const std::string& serialNumber, const std::string& firmwareVersion) {
    const bool serial =
        serialNumber.compare(0, 3, "KRE") == 0 || serialNumber.compare(0, 3, "KRH") == 0;
    return serial && firmwareVersion.compare(0, 3, "KRV") == 0;
}

}  // namespace sealcore
