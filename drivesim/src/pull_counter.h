// The count of pulls of a drive, kept in a small file of the drive folder and
// mapped shared, so a handle in any process sees a pull without taking the
// drive's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace drivesim {

class PullCounter {
  public:
    // Maps folder's counter, creating it (as zero) for a folder made before
    // drives counted their pulls; nullptr when it cannot be had.
    static std::unique_ptr<PullCounter> open(const std::filesystem::path& folder);
    ~PullCounter();
    PullCounter(const PullCounter&) = delete;
    PullCounter& operator=(const PullCounter&) = delete;

    uint64_t value() const;
    void bump();

  private:
    explicit PullCounter(uint64_t* word) : word_(word) {}
    uint64_t* word_;
};

}  // namespace drivesim
