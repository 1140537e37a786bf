// One copy of the tool per user: the named lock "Vaultora"
// (sealcore::kToolInstanceLock, which the device library looks at).
#pragma once

#include <memory>

#include "platform/named_ipc.h"

namespace vaultora {

struct InstanceClaim {
    bool anotherRuns = false;
    // Held while this copy runs; null when the lock could not be made at all
    // (the tool then runs without the guard).
    std::unique_ptr<platform::NamedLock> lock;
};

InstanceClaim ClaimInstance();

}  // namespace vaultora
