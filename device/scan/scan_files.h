// The test files of the surface scans of both device libraries: "<n>.scan"
// names in the volume's root folder, held open for the whole scan. Every file
// is made new, opened and removed by its name in that folder, never through a
// link, and known by what was made under its name (its identity): a name that
// holds another file by now is no file of the scan's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_tree.h"
#include "platform/unbuffered_file.h"
#include "platform/waits.h"

namespace sealcore {

// The n of "<n>.scan" (extension in any case, no leading zero, 1 to highest);
// 0 for any other name.
int ScanFileNumber(const std::string& name, int highest);

// "<n>.scan".
std::string ScanFileName(int number);

struct CreatedScanFile {
    std::unique_ptr<platform::UnbufferedFile> file;  // null when not made
    platform::FileIdentity identity;                 // of the file made
    bool taken = false;  // the name is held by something of someone else's
};
// A new file, owner-only (0600), three tries 100 ms apart; a name that is
// taken (a link included) is not tried again.
CreatedScanFile CreateScanFile(const platform::Folder& folder, const std::string& name,
                               const platform::Sleeper& sleep);
// The file made under name, opened for reading, three tries 100 ms apart;
// or why not: the errno of the last try (ENOENT gone, ELOOP a link, EINVAL
// no regular file, EACCES, EIO, ...), at once ESTALE when the name holds
// another file by now.
platform::Result<std::unique_ptr<platform::UnbufferedFile>> OpenScanFile(
    const platform::Folder& folder, const std::string& name, const platform::FileIdentity& made,
    const platform::Sleeper& sleep);
// The size of the file made under name, opened as OpenScanFile opens it; or
// why it could not be opened or sized.
platform::Result<uint64_t> ScanFileSize(const platform::Folder& folder, const std::string& name,
                                        const platform::FileIdentity& made,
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

// A scan file found in the folder.
struct FoundScanFile {
    std::string name;
    int number = 0;
    platform::FileIdentity identity;
};
// The regular files "<n>.scan" (n up to highest; never a link) in folder
// whose first kScanBlockBytes pass ours(first bytes, n): files an earlier
// scan left.
std::vector<FoundScanFile> FindScanFiles(
    const platform::Folder& folder, int highest,
    const std::function<bool(const uint8_t* first, int number)>& ours);
// Three tries; true once name no longer holds the file (removed, or another
// file's by now, which is left alone).
bool RemoveScanFile(const platform::Folder& folder, const std::string& name,
                    const platform::FileIdentity& file);

}  // namespace sealcore
