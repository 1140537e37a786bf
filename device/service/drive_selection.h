// Which drive of the table the operations act on. The slot index alone is not
// trusted across a refill: the drive's identity (number and serial) is kept
// with it, so a replugged set of drives never makes the index name another disk.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "device/table/device_table.h"

namespace sealcore {

class DriveSelection {
  public:
    // Walks the slots in order; for each entry with this drive number the
    // index moves to it and open(entry) is tried; the first success ends the
    // walk. Returns whether an open succeeded. When no entry matches, the
    // selection is unchanged.
    bool select(const DeviceTable& table, int physicalNumber,
                const std::function<bool(const DeviceEntry&)>& open);

    // After a refill: follow the selected drive to its new slot, or drop the
    // selection when it is gone.
    void repoint(const DeviceTable& table);

    void clear();

    // The selected entry, or null when none is selected, its slot is empty, or
    // the slot no longer holds the selected drive.
    std::shared_ptr<DeviceEntry> entry(const DeviceTable& table) const;
    int index() const;

  private:
    mutable std::mutex mutex_;
    int index_ = -1;
    int physicalNumber_ = -1;
    std::string serialNumber_;
};

}  // namespace sealcore
