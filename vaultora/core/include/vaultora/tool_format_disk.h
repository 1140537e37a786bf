// The tool's disk formatter, for a drive whose password was forgotten: the
// device library's CFormatDisk in the tool's flavour. Three attempts; sizes
// reach the file-system rules in MiB (FAT32 below 33 MiB, 1 MiB units from
// 2049 MiB); every failed open of the drive is traced with its retry, and a
// refused GPT layout has its line. The last failure's text stays on the object.
#pragma once

#include "device/format/format_disk.h"

namespace vaultora {

inline constexpr sealcore::FormatFlavor kToolFormatFlavor{3, 20, true};

}  // namespace vaultora
