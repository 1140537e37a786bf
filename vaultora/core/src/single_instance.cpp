#include "vaultora/single_instance.h"

#include <chrono>

namespace vaultora {

InstanceClaim ClaimInstance() {
    InstanceClaim claim;
    claim.lock = platform::NamedLock::open("Vaultora");
    if (claim.lock && !claim.lock->lock(std::chrono::milliseconds(0))) {
        claim.anotherRuns = true;
        claim.lock.reset();
    }
    return claim;
}

}  // namespace vaultora
