// Which of the computer's drives the tool lists: the scan behind the device list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "item_data.h"

namespace vaultora {

struct ScanResult {
    // In the order the system lists the USB devices; each with an open session.
    std::vector<std::shared_ptr<ItemData>> drives;
    // Names of the keys settings entries that a drive of the product needed
    // and the file lacks (names only); empty when none was missing.
    std::string missingKeys;
};

class DriveScan {
  public:
    virtual ~DriveScan() = default;
    // Runs on a worker thread.
    virtual ScanResult Scan() = 0;
};

// The product's USB drives that open a session, answer the status read,
// IDENTIFY and READ CAPACITY, and carry the product's serial and firmware
// prefixes. Drives that fail any of it are passed over without a word to
// the user; the trace says why.
class SessionDriveScan : public DriveScan {
  public:
    // wait: the pauses of the sessions it opens.
    explicit SessionDriveScan(platform::Sleeper wait = RealSleep) : wait_(std::move(wait)) {}
    ScanResult Scan() override;

  private:
    platform::Sleeper wait_;
};

}  // namespace vaultora
