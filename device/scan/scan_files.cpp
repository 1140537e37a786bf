/*
 * Names, creates, reopens, reads, writes, finds and removes the numbered .scan files a scan leaves
 * in a folder. Each file is tied to the identity taken when it was created. OpenScanFile,
 * ScanFileSize and RemoveScanFile act only while the name still leads to that same file, so a file
 * put in under the name is refused or left alone. Creating, opening and removing each try up to
 * three times. A retried create or open sleeps 100 ms first.
 */
#include "scan_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "device/report/trace_log.h"
#include "device/wire/scan_pattern.h"

namespace sealcore {

using namespace std::chrono_literals;

namespace {
constexpr int kTries = 3;
}  // namespace

// Returns the file's number, or 0 when the name isn't one: it must be 1 to 4 digits with no
// leading zero, then ".scan" in any case, and no higher than highest. "7.SCAN" gives 7; "07.scan",
// "12345.scan", "1.2.scan" and, with highest 100, "150.scan" give 0.
int ScanFileNumber(const std::string& name, int highest) {
    const size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos || dot > 4) return 0;
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (ext != ".scan" || name[0] == '0') return 0;
    int n = 0;
    for (size_t i = 0; i < dot; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n <= highest ? n : 0;
}

std::string ScanFileName(int number) {
    return std::to_string(number) + ".scan";
}

CreatedScanFile CreateScanFile(const platform::Folder& folder, const std::string& name,
                               const platform::Sleeper& sleep) {
    CreatedScanFile made;
    // Stops at the first created file or at EEXIST; other errors are logged and retried, and
    // made.file stays null if all three tries fail.
    for (int t = 0; t < kTries && !made.file; ++t) {
        if (t > 0) sleep(100ms);
        // Owner-only, as the speed test's file: the pattern is the scan's own.
        auto created = platform::UnbufferedFile::createNewIn(folder, name, 0600);
        if (created) {
            auto identity = created.value->identity();
            if (!identity) {
                // Unknown, it could never be told from someone else's: gone at once.
                created.value->close();
                folder.removeChild(name);
                continue;
            }
            made.file = std::move(created.value);
            made.identity = identity.value;
        } else if (created.status.error == EEXIST) {
            made.taken = true;  // someone else's: its name is skipped
            break;
        } else {
            TraceLog(kTraceError, "Error:%d create %s\n", created.status.error, name.c_str());
        }
    }
    return made;
}

platform::Result<std::unique_ptr<platform::UnbufferedFile>> OpenScanFile(
    const platform::Folder& folder, const std::string& name, const platform::FileIdentity& made,
    const platform::Sleeper& sleep) {
    using Opened = platform::Result<std::unique_ptr<platform::UnbufferedFile>>;
    Opened last = Opened::failure(EIO, "open " + name);
    // Open and identity failures are retried and the last one is returned; a mismatched identity
    // fails at once with ESTALE.
    for (int t = 0; t < kTries; ++t) {
        if (t > 0) sleep(100ms);
        Opened opened = platform::UnbufferedFile::openReadIn(folder, name);
        if (!opened) {
            last = std::move(opened);
            continue;
        }
        auto identity = opened.value->identity();
        if (!identity) {
            last = Opened::failure(identity.status);
            continue;
        }
        if (identity.value != made) {
            TraceLog(kTraceError, "Error: %s is no longer the scan's file\n", name.c_str());
            return Opened::failure(ESTALE, name + " is no longer the scan's file");
        }
        return opened;
    }
    return last;
}

platform::Result<uint64_t> ScanFileSize(const platform::Folder& folder, const std::string& name,
                                        const platform::FileIdentity& made,
                                        const platform::Sleeper& sleep) {
    auto opened = OpenScanFile(folder, name, made, sleep);
    if (!opened) return platform::Result<uint64_t>::failure(opened.status);
    return opened.value->size();
}

ScanBlockWrite WriteScanBlock(platform::UnbufferedFile& file, const uint8_t* data, size_t length,
                              const std::string& path, uint64_t* written) {
    // written must not be null; it grows by what was written even when the write reports an error.
    // ENOSPC leaves the file open for the caller, while other errors close it.
    const auto w = file.write(data, length);
    *written += w.bytes;
    if (w.error == ENOSPC) return ScanBlockWrite::VolumeFull;
    if (w.error != 0) {
        TraceLog(kTraceError, "Error:%d write %s\n", w.error, path.c_str());
        file.close();
        return ScanBlockWrite::Failed;
    }
    return ScanBlockWrite::Written;
}

bool CloseScanFile(platform::UnbufferedFile& file, bool volumeFull, const std::string& path) {
    // After a full volume, a close failure is neither logged nor reported.
    if (auto s = file.close(); !s && !volumeFull) {
        TraceLog(kTraceError, "Error:%d close %s\n", s.error, path.c_str());
        return false;
    }
    return true;
}

platform::UnbufferedFile::Transfer ReadScanBlock(platform::UnbufferedFile& file, uint8_t* buffer,
                                                 size_t length, const std::string& path) {
    platform::UnbufferedFile::Transfer got;
    // Keeps reading across short reads until length is reached or the file ends; on an error, the
    // bytes read so far come back with it.
    while (got.bytes < length) {
        const auto r = file.read(buffer + got.bytes, length - got.bytes);
        if (r.error != 0) {
            TraceLog(kTraceError, "Error:%d read %s\n", r.error, path.c_str());
            got.error = r.error;
            return got;
        }
        if (r.bytes == 0) break;  // the end of the file ends the block
        got.bytes += r.bytes;
    }
    return got;
}

std::vector<FoundScanFile> FindScanFiles(
    const platform::Folder& folder, int highest,
    const std::function<bool(const uint8_t* first, int number)>& ours) {
    std::vector<FoundScanFile> found;
    std::vector<platform::FolderEntry> entries;
    // A folder that can't be listed yields no files rather than an error.
    if (folder.list(entries) != 0) return found;
    platform::AlignedBuffer first(platform::AlignedBuffer::kAlignment);
    if (!first.data()) return found;
    for (const auto& e : entries) {
        const int number = ScanFileNumber(e.name, highest);
        if (number == 0) continue;
        // Not through a link, and only a regular file.
        auto opened = platform::UnbufferedFile::openReadIn(folder, e.name);
        if (!opened) continue;
        auto identity = opened.value->identity();
        const auto r = opened.value->readAt(0, first.data(), first.size());
        // Any failure just skips the entry: the first kAlignment bytes must read back at least one
        // scan block, and ours must accept them with the parsed number.
        if (!identity || r.error != 0 || r.bytes < kScanBlockBytes || !ours(first.data(), number))
            continue;
        found.push_back({e.name, number, identity.value});
    }
    return found;
}

bool RemoveScanFile(const platform::Folder& folder, const std::string& name,
                    const platform::FileIdentity& file) {
    for (int t = 0; t < kTries; ++t) {
        int error = 0;
        // holds is false when the name no longer leads to this regular file; without an error that
        // counts as removed, so a different file under the name is left in place.
        if (!folder.holds(name, platform::EntryKind::RegularFile, file, &error)) {
            if (error != 0) continue;  // cannot tell: not gone
            return true;
        }
        // A failed removal is retried at once, and false comes back after three tries.
        if (folder.removeChild(name) == 0) return true;
    }
    return false;
}

}  // namespace sealcore
