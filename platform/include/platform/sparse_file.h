// Scratch files that are mostly holes: made at a given size without taking the
// space, and read back as the extents that hold written data. The disk
// formatter builds a file system in one and copies only what the tool wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bytes/export.h"
#include "platform/status.h"

namespace platform {

// A new file in folder, named prefix + a unique suffix, sizeBytes long and all
// hole, mode 0600. The caller removes it.
OUR_PLATFORM_API Result<std::filesystem::path> createSparseFile(const std::filesystem::path& folder,
                                                                const std::string& prefix,
                                                                uint64_t sizeBytes);

struct FileExtent {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// The parts of the file that hold data, in order. A file system that cannot
// tell holes from data reports the whole file as one extent.
OUR_PLATFORM_API Result<std::vector<FileExtent>> dataExtents(const std::filesystem::path& file);

}  // namespace platform
