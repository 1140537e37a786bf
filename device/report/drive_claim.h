// One long operation at a time on a drive, across device objects and
// programs: the drive's named lock, taken without waiting and held for the
// life of the claim. An operation that finds it taken answers kBusy before
// it touches anything.
#pragma once

#include <memory>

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
    // False when another object or program holds the drive (nothing is held then).
    explicit operator bool() const { return held_; }

  private:
    std::unique_ptr<platform::NamedLock> lock_;
    bool held_ = false;
};

}  // namespace sealcore
