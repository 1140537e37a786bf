/*
 * Claims a drive through a named lock per physical number, taken without waiting in the
 * constructor and released in the destructor.
 */
#include "drive_claim.h"

#include <cerrno>
#include <string>

#include "device_errors.h"
#include "platform/named_ipc.h"

namespace sealcore {

DriveClaim::DriveClaim(int physicalNumber) {
    // Drive 2 gives "device_Operation2", so every object or program that claims drive 2 meets the
    // same lock.
    const std::string name = "device_Operation" + std::to_string(physicalNumber);
    platform::Status why;
    lock_ = platform::NamedLock::open(name, why);
    if (lock_) why = lock_->take(std::chrono::milliseconds(0));
    if (why.ok()) return;
    // Nothing stays held on failure, so the destructor unlocks nothing. Only EWOULDBLOCK becomes
    // kBusy.
    lock_.reset();
    status_ = why.error == EWOULDBLOCK
                  ? platform::Status::failure(kBusy, "drive " + std::to_string(physicalNumber) +
                                                         " is held by another operation")
                  : platform::Status::failure(kOpenDriveFailed,
                                              "drive " + std::to_string(physicalNumber) +
                                                  " cannot be claimed: " + why.message);
}

DriveClaim::~DriveClaim() {
    if (lock_) lock_->unlock();
}

}  // namespace sealcore
