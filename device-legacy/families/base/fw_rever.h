// The revision stamp (FwRever) of the information block: written with the
// vendor command and read back, as the 1120 and 1092 families set it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "commands/vendor_commands.h"

namespace glimora {

struct FwReverPlace {
    size_t offset;                    // of the 132-byte area in the information block
    std::chrono::milliseconds pause;  // before the authorisation
    const char* authorizeError;       // the trace text of a refused authorisation
};

// Authorises, reads the area, puts the 8-character stamp at its start, sends
// it and compares what the drive then reports. A failure is traced (the
// place's line, then its reason) and answered.
platform::Status ModifyFwRever(VendorCommandSet& vc, sealcore::DriveHandle drive,
                               const std::string& fwRever, const FwReverPlace& place);

}  // namespace glimora
