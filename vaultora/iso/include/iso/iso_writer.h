// Writes the entry tree of a folder as an ISO 9660 image file: the system
// area, one primary volume descriptor, the terminator, both path tables, then
// each folder's directory extent followed by its files' data.
#pragma once

#include <filesystem>

#include "iso/iso_entry.h"
#include "iso/iso_status.h"

namespace vaultora::iso {

// Lays tree out (setting every extent and folder size) and writes the image
// whole: into a temporary file beside image, put in place only when complete,
// so a failed build leaves image as it was. File data is read from the tree's
// source folder as the walk found it; a file that is gone, has been replaced
// by something other than a regular file or has shrunk fails the build.
IsoStatus WriteIsoImage(IsoTree& tree, const std::filesystem::path& image);

}  // namespace vaultora::iso
