// Turns a folder into an ISO 9660 image file: the form in which the tool puts
// a copy of itself on the drive's CD-ROM area.
#pragma once

#include <filesystem>
#include <string>

#include "iso/iso_status.h"

namespace vaultora::iso {

// Walks source (see ScanIsoTree) and writes its image (see WriteIsoImage) as
// image, labelled kVolumeLabel. An existing image is replaced only by a
// complete new one. The error names the first fault: a missing path, a
// source that cannot be opened, a name, a depth or a size the image cannot
// hold, a file that cannot be read, or the image file that cannot be written.
IsoStatus BuildIsoImage(const std::filesystem::path& source, const std::filesystem::path& image);

// BuildIsoImage for callers that want the builder's own convention: false when
// the image was written completely, true when the build failed, with the fatal
// message and a line end on the standard error stream. Prints nothing on success.
bool MakeIsoImage(const std::string& source, const std::string& image);

}  // namespace vaultora::iso
