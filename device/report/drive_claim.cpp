#include "drive_claim.h"

#include <string>

#include "platform/named_ipc.h"

namespace sealcore {

DriveClaim::DriveClaim(int physicalNumber)
    : lock_(platform::NamedLock::open("device_Operation" + std::to_string(physicalNumber))),
      held_(lock_ && lock_->lock(std::chrono::milliseconds(0))) {}

DriveClaim::~DriveClaim() {
    if (held_) lock_->unlock();
}

}  // namespace sealcore
