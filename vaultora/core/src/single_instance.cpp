/*
 * Claims the tool's one-instance named lock without waiting; when another holder has it, the claim
 * reports anotherRuns and keeps no lock. When the lock cannot be opened at all, anotherRuns stays
 * false.
 */
#include "vaultora/single_instance.h"

#include <chrono>

#include "device/tool/tool_instance.h"

namespace vaultora {

InstanceClaim ClaimInstance() {
    InstanceClaim claim;
    claim.lock = platform::NamedLock::open(sealcore::kToolInstanceLock);
    if (claim.lock && !claim.lock->lock(std::chrono::milliseconds(0))) {
        claim.anotherRuns = true;
        claim.lock.reset();
    }
    return claim;
}

}  // namespace vaultora
