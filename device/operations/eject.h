// The eject of the USB device that holds a drive, given the drive's number.
#pragma once

#include "platform/status.h"

namespace sealcore {

class EjectOperation {
  public:
    // Done when ejected; 200136 when the eject failed; ENODEV (the system's
    // numbering: there is nothing to answer) when no USB device holds drive
    // physicalNumber on its first unit, or the number names no drive.
    platform::Status Run(int physicalNumber) const;
};

}  // namespace sealcore
