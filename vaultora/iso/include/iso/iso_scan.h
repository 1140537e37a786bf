// The walk of a source folder into the entry tree of an ISO image.
#pragma once

#include <filesystem>

#include "iso/iso_entry.h"
#include "iso/iso_status.h"

namespace vaultora::iso {

// Builds the entry tree of source. Folders whose names do not begin with "."
// are walked; regular files are taken, those whose names begin with "." as
// hidden files; folders beginning with ".", links and special files are left
// out, as is the date marker, whose last-write time dates its folder. A folder
// below source that cannot be listed is taken empty. Refuses (with the
// builder's fatal messages) a source that cannot be opened, folders nested
// deeper than kDeepestLevel, identifiers longer than kMaxIdentifier, two files
// of one identifier, files of 4 GiB or more and more than kMaxDirectories folders.
IsoStatus ScanIsoTree(const std::filesystem::path& source, IsoTree& tree);

}  // namespace vaultora::iso
