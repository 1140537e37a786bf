// The test files of the surface scans of both device libraries: "<n>.scan"
// names, made and opened with the tries a busy volume needs, read in whole
// blocks, removed for sure.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/unbuffered_file.h"
#include "platform/waits.h"

namespace sealcore {

// The n of "<n>.scan" (extension in any case, no leading zero, 1 to highest);
// 0 for any other name.
int ScanFileNumber(const std::string& name, int highest);

struct CreatedScanFile {
    std::unique_ptr<platform::UnbufferedFile> file;  // null when not made
    bool taken = false;                              // the name is held by a file of someone else's
};
// A new file, three tries 100 ms apart; a name that is taken is not tried again.
CreatedScanFile CreateScanFile(const std::string& path, const platform::Sleeper& sleep);
// Opened for reading, three tries 100 ms apart; null when it does not open.
std::unique_ptr<platform::UnbufferedFile> OpenScanFile(const std::string& path,
                                                       const platform::Sleeper& sleep);
// One block written at the end of a scan file: on, the volume full (the
// writing ends, not the scan), or a failure (traced, the file closed). The
// bytes that reached the file are added to written either way.
enum class ScanBlockWrite { Written, VolumeFull, Failed };
ScanBlockWrite WriteScanBlock(platform::UnbufferedFile& file, const uint8_t* data, size_t length,
                              const std::string& path, uint64_t* written);
// Ends a scan file; failing to end one counts only while the volume has room.
bool CloseScanFile(platform::UnbufferedFile& file, bool volumeFull, const std::string& path);

// Fills up to length bytes (fewer only at the end of the file); the error of
// a read that failed, traced with the path.
platform::UnbufferedFile::Transfer ReadScanBlock(platform::UnbufferedFile& file, uint8_t* buffer,
                                                 size_t length, const std::string& path);
// Three tries; true once the file is gone.
bool RemoveScanFile(const std::string& path);

}  // namespace sealcore
