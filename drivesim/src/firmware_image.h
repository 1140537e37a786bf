// The firmware image a drive is sent in pieces (standard and vendor
// downloads alike) and the image it runs. Pieces must come in order: offset 0
// starts an image, any other offset continues it. An installed image that
// begins with "DRVSIMFW" names the drive's new firmware version in bytes 8-15.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drive_core.h"

namespace drivesim::firmware {

inline constexpr char kVersionMarker[] = "DRVSIMFW";

// Adds a piece; false (the image dropped) when it does not continue the image.
bool stage(DriveCore& core, uint64_t offset, const uint8_t* data, size_t length);
// Bytes received of the image being sent; 0 when none.
uint64_t staged(const DriveCore& core);
// The image sent becomes the running firmware; false when none was sent.
bool install(DriveCore& core);
// The image sent is kept in its slot without running it; false when none.
bool save(DriveCore& core);
// The image kept in its slot becomes the running firmware.
bool installSaved(DriveCore& core);

}  // namespace drivesim::firmware
