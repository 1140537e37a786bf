// One long operation at a time on a drive, across device objects and
// programs: the drive's named lock, taken without waiting and held for the
// life of the claim. An operation that finds it taken answers kBusy before
// it touches anything; one whose lock cannot be used at all (its folder
// another user's, say) is told so, never as busy.
#pragma once

#include <memory>

#include "platform/status.h"

namespace platform {
class NamedLock;
}

namespace sealcore {

class DriveClaim {
  public:
    explicit DriveClaim(int physicalNumber);
    ~DriveClaim();
    DriveClaim(const DriveClaim&) = delete;
    DriveClaim& operator=(const DriveClaim&) = delete;
    // False when not held (nothing is held then); status() says why.
    explicit operator bool() const { return status_.ok(); }
    // kBusy when another object or program holds the drive; kOpenDriveFailed
    // when the lock cannot be opened or taken, its folder or file and the
    // errno in the message.
    const platform::Status& status() const { return status_; }

  private:
    std::unique_ptr<platform::NamedLock> lock_;
    platform::Status status_;
};

}  // namespace sealcore
