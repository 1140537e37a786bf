// The rename of a drive: the name the bridge keeps (UTF-16, at most 16 units)
// and the label of the drive's volume, which carries the whole name.
#pragma once

#include <cstddef>
#include <string>

#include "device/table/device_table.h"
#include "platform/status.h"

namespace sealcore {

inline constexpr size_t kDriveNameUnits = 16;

// The first units of the name that fit maxUnits, never ending between the
// two halves of a surrogate pair.
std::u16string CutNameUnits(const std::u16string& name, size_t maxUnits = kDriveNameUnits);

class RenameOperation {
  public:
    // name: UTF-8. Done when the drive took the name and its volume the
    // label; 200134 when the drive is not the listed one any more, refused the
    // name, or its volume refused the label (the drive keeps the name then).
    platform::Status Run(const DeviceEntry& drive, const std::string& name) const;
};

}  // namespace sealcore
