// The eject of the USB device that holds a drive, given the drive's number.
#pragma once

#include <optional>

class EjectOperation {
  public:
    // 0 ejected, 200136 the eject failed; none when no USB device holds drive
    // physicalNumber on its first unit (or the number names no drive).
    std::optional<int> Run(int physicalNumber) const;
};
