/*
 * Builds a file system on one partition region of a disk. An external formatting program runs
 * against a sparse scratch file of the partition's size, and only the extents it wrote are copied
 * onto the disk. MakeFileSystemOnRegion checks the region, fits the label with FitLabel and builds
 * the command with MakeFileSystemArguments. When a labelled run fails, it retries once without the
 * label. Smaller helpers map names to kinds and back and pick a default kind and allocation unit
 * from a size.
 */
#include "filesystem_tools.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>

#include "bytes/utf16.h"
#include "device/report/trace_log.h"
#include "device/wire/fixed_text.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sparse_file.h"

namespace sealcore {

namespace {

constexpr size_t kCopyChunk = 1 << 20;  // a multiple of every sector size

// The lengths must match first; then each byte is compared without regard to case, so "ntfs"
// matches "NTFS".
bool sameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Removes the scratch file however the job ends.
class ScratchFile {
  public:
    explicit ScratchFile(std::filesystem::path path) : path_(std::move(path)) {}
    // The error_code form keeps the destructor from throwing when the file is already gone or
    // cannot be removed.
    ~ScratchFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Copies the written extents of image into disk at regionOffset, in whole sectors.
platform::Status copyWritten(const std::filesystem::path& image, uint64_t imageSize,
                             platform::StorageDevice& disk, uint64_t regionOffset,
                             uint32_t sectorSize) {
    // Only the ranges the program wrote are copied; disk sectors under the file's holes keep
    // whatever they held.
    auto extents = platform::dataExtents(image);
    if (!extents) return extents.status;
    std::ifstream in(image, std::ios::binary);
    if (!in) return platform::Status::failure(EIO, "cannot read " + image.string());
    std::vector<uint8_t> buffer(kCopyChunk);
    uint64_t copiedTo = 0;  // extents come in order; never copy a sector twice
    for (const auto& e : extents.value) {
        // With 512-byte sectors, an extent at 1000 of length 100 copies 512 to 1536. If an earlier
        // extent already reached 1024, copying starts at 1024.
        uint64_t from = std::max(copiedTo, e.offset / sectorSize * sectorSize);
        const uint64_t to =
            std::min(imageSize, (e.offset + e.length + sectorSize - 1) / sectorSize * sectorSize);
        while (from < to) {
            const size_t n = size_t(std::min<uint64_t>(kCopyChunk, to - from));
            // A seek is needed for every chunk, since consecutive extents need not touch.
            in.seekg(std::streamoff(from));
            if (!in.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(n)))
                return platform::Status::failure(EIO, "short read of " + image.string());
            if (platform::Status s = disk.writeAt(regionOffset + from, buffer.data(), n); !s)
                return s;
            from += n;
        }
        copiedTo = std::max(copiedTo, to);
    }
    return platform::Status::success();
}

}  // namespace

std::optional<FileSystemKind> FileSystemFromName(std::string_view name) {
    if (sameLetters(name, "exFAT")) return FileSystemKind::ExFat;
    if (sameLetters(name, "NTFS")) return FileSystemKind::Ntfs;
    if (sameLetters(name, "FAT32")) return FileSystemKind::Fat32;
    return std::nullopt;
}

// Kernel type names map to display names ("vfat" gives "FAT32"); unknown types pass through
// unchanged before FixedText sizes them to fieldBytes.
std::string FileSystemName(const std::string& systemType, size_t fieldBytes) {
    static const std::map<std::string, std::string> kNames = {
        {"exfat", "exFAT"}, {"ntfs", "NTFS"},    {"ntfs3", "NTFS"}, {"fuseblk", "NTFS"},
        {"vfat", "FAT32"},  {"iso9660", "CDFS"}, {"udf", "UDF"},
    };
    auto it = kNames.find(systemType);
    return FixedText(it != kNames.end() ? it->second : systemType, fieldBytes);
}

const char* FileSystemName(FileSystemKind kind) {
    switch (kind) {
        case FileSystemKind::ExFat:
            return "exFAT";
        case FileSystemKind::Ntfs:
            return "NTFS";
        case FileSystemKind::Fat32:
            return "FAT32";
    }
    // Reached only for a value outside the enumeration.
    return "exFAT";
}

FileSystemKind DefaultFileSystem(uint64_t sizeUnits) {
    // A size of 32 gives FAT32, 33 gives NTFS.
    return sizeUnits >= 33 ? FileSystemKind::Ntfs : FileSystemKind::Fat32;
}

bool WantsLargeAllocationUnit(uint64_t sizeUnits) {
    // 2048 gives false, 2049 true.
    return sizeUnits >= 2049;
}

// ExFat, and any value outside the enumeration, falls through to exfatProgram.
const std::string& FileSystemTools::programFor(FileSystemKind kind) const {
    switch (kind) {
        case FileSystemKind::Ntfs:
            return ntfsProgram;
        case FileSystemKind::Fat32:
            return fat32Program;
        case FileSystemKind::ExFat:
            break;
    }
    return exfatProgram;
}

platform::Status CanMakeFileSystem(FileSystemKind kind, uint32_t sectorSize) {
    // mkfs.exfat takes the sector size from the device it writes to, and a
    // scratch file has none: it would write 512-byte sectors that a disk with
    // larger ones cannot mount.
    if (kind == FileSystemKind::ExFat && sectorSize != 512) {
        return platform::Status::failure(
            ENOTSUP, "exFAT with " + std::to_string(sectorSize) + "-byte sectors is not supported");
    }
    return platform::Status::success();
}

namespace {

// What a cut leaves at the end: a label ending in a blank reads as cut.
bool dropTrailingBlanks(std::string& label) {
    // "AB  " keeps 2 characters; an all-blank label keeps none.
    const size_t end = label.find_last_not_of(' ');
    const size_t keep = end == std::string::npos ? 0 : end + 1;
    // False when nothing was dropped, so the caller adds no change note.
    if (keep == label.size()) return false;
    label.resize(keep);
    return true;
}

void addChange(std::string& what, const char* change) {
    // Notes are joined with "; ", and the first one gets no separator.
    what += std::string(what.empty() ? "" : "; ") + change;
}

}  // namespace

// The FAT32 branch works per code point: one '_' replaces each code point outside printable ASCII
// or in the listed punctuation, leading blanks go, and the result is cut to 11 bytes. The other
// kinds count UTF-16 units, 11 for exFAT and 32 for NTFS. changed receives the joined notes and
// stays empty when the label fits as given.
std::string FitLabel(FileSystemKind kind, const std::string& label, std::string* changed) {
    std::string fitted;
    std::string what;
    bool cut = false;
    if (kind == FileSystemKind::Fat32) {
        bool replaced = false;
        for (char32_t cp : bytes::utf32FromUtf8(label)) {
            const bool holds = cp >= 0x20 && cp < 0x7F &&
                               std::string_view("*?.,;:/\\|+=<>[]\"").find(static_cast<char>(cp)) ==
                                   std::string_view::npos;
            replaced = replaced || !holds;
            fitted.push_back(holds ? static_cast<char>(cp) : '_');
        }
        if (replaced) what = "characters FAT32 cannot hold became '_'";
        const size_t blanks = fitted.find_first_not_of(' ');
        // blanks != 0 means at least one leading blank; npos means the label was all blanks and
        // becomes empty.
        if (!fitted.empty() && blanks != 0) {
            fitted.erase(0, blanks == std::string::npos ? fitted.size() : blanks);
            addChange(what, "leading blanks removed");
        }
        if (fitted.size() > 11) {
            fitted.resize(11);
            addChange(what, "cut to 11 characters");
            cut = true;
        }
    } else {
        const size_t units = kind == FileSystemKind::ExFat ? 11 : 32;
        std::u16string text = bytes::utf16FromUtf8(label);
        if (kind == FileSystemKind::ExFat) {
            // exFAT forbids in a label what it forbids in a file name.
            bool replaced = false;
            for (char16_t& u : text) {
                if (u < 0x20 ||
                    std::u16string_view(u"\"*/:<>?\\|").find(u) != std::u16string_view::npos) {
                    u = u'_';
                    replaced = true;
                }
            }
            if (replaced) what = "characters exFAT cannot hold became '_'";
        }
        if (text.size() > units) {
            size_t keep = units;
            // Never half a surrogate pair.
            if (text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
            text.resize(keep);
            addChange(what, kind == FileSystemKind::ExFat ? "cut to 11 characters"
                                                          : "cut to 32 characters");
            cut = true;
        }
        fitted = bytes::utf8FromUtf16(text);
        // With nothing replaced or cut, a difference can only come from the round trip through
        // UTF-16.
        if (what.empty() && fitted != label) what = "bytes that are no UTF-8 replaced";
    }
    // Trailing blanks are dropped only after a cut; a label that ended in blanks as given keeps
    // them.
    if (cut && dropTrailingBlanks(fitted))
        addChange(what, "blanks the cut left at the end removed");
    if (changed) *changed = what;
    return fitted;
}

std::vector<std::string> MakeFileSystemArguments(const FileSystemJob& job,
                                                 const std::string& program,
                                                 const std::string& target, bool withLabel) {
    const std::string sector = std::to_string(job.sectorSize);
    // The hidden sector count is the partition offset in sectors: offset 1048576 with 512-byte
    // sectors gives 2048. sectorSize must be nonzero, which MakeFileSystemOnRegion checks before
    // calling.
    const std::string hidden = std::to_string(job.partitionOffset / job.sectorSize);
    // An empty label is never passed, even when withLabel is set.
    const bool label = withLabel && !job.label.empty();
    std::vector<std::string> argv{program};
    switch (job.kind) {
        case FileSystemKind::ExFat:
            if (label) argv.insert(argv.end(), {"-L", job.label});
            if (job.largeAllocationUnit) argv.insert(argv.end(), {"-c", "1M"});
            break;
        case FileSystemKind::Ntfs:
            // -F: the target is a file; the geometry is the one the disk will give.
            argv.insert(argv.end(),
                        {"-Q", "-F", "-s", sector, "-p", hidden, "-H", "255", "-S", "63"});
            if (label) argv.insert(argv.end(), {"-L", job.label});
            if (job.largeAllocationUnit) argv.insert(argv.end(), {"-c", "1048576"});
            break;
        case FileSystemKind::Fat32:
            argv.insert(argv.end(), {"-F", "32", "-S", sector, "-h", hidden});
            if (label) argv.insert(argv.end(), {"-n", job.label});
            // FAT32 allocation units end at 64 KiB; the tool picks its own.
            break;
    }
    // The target is our own absolute path, never taken for an option.
    argv.push_back(target);
    return argv;
}

FileSystemOutcome MakeFileSystemOnRegion(platform::StorageDevice& disk, const FileSystemJob& job,
                                         const FileSystemTools& tools) {
    FileSystemOutcome out;
    // sectorSize is tested for zero before the modulo uses it.
    if (job.sectorSize == 0 || job.partitionLength == 0 || job.partitionOffset % job.sectorSize ||
        job.partitionLength % job.sectorSize) {
        out.message = "partition region is not in whole sectors";
        return out;
    }
    if (platform::Status can = CanMakeFileSystem(job.kind, job.sectorSize); !can) {
        out.message = can.message;
        return out;
    }

    const std::filesystem::path folder =
        tools.scratchFolder.empty() ? platform::tempFolder() : tools.scratchFolder;
    platform::process::StartOptions options;
    options.env = {"LC_ALL=C.UTF-8"};  // labels are UTF-8

    std::string changed;
    FileSystemJob fitted = job;
    // The label is fitted once; a retry reuses the fitted job and only switches withLabel off.
    fitted.label = FitLabel(job.kind, job.label, &changed);
    if (!changed.empty()) {
        TraceLog(kTraceError, "format: label \"%s\" made \"%s\" for %s: %s\n", job.label.c_str(),
                 fitted.label.c_str(), FileSystemName(job.kind), changed.c_str());
    }

    std::optional<ScratchFile> scratch;
    bool withLabel = !fitted.label.empty();
    for (;;) {
        // Destroying the previous attempt's scratch file before creating the next gives every run
        // a fresh file.
        scratch.reset();
        auto file = platform::createSparseFile(folder, "format-", job.partitionLength);
        if (!file) {
            out.message = file.status.message;
            return out;
        }
        scratch.emplace(file.value);
        const auto argv = MakeFileSystemArguments(fitted, tools.programFor(job.kind),
                                                  scratch->path().string(), withLabel);
        auto run = platform::process::capture(argv, tools.timeout, options);
        out.exitCode = run.exitCode;
        out.timedOut = run.timedOut;
        if (run.started && !run.timedOut && run.exitCode == 0) break;
        out.message = !run.started   ? argv[0] + " cannot be started"
                      : run.timedOut ? argv[0] + " did not finish in time and was stopped"
                                     : argv[0] + " failed (" + std::to_string(run.exitCode) +
                                           "): " + run.output;
        TraceLog(kTraceError, "%s\n", out.message.c_str());
        // At most one retry: only a labelled run that started, finished in time and failed is
        // repeated without the label. Any failure after that returns.
        if (!withLabel || !run.started || run.timedOut) return out;
        withLabel = false;  // the label may be what it refused
        out.labelDropped = true;
    }

    // scratch still holds the successful run's file; it is removed when the function returns.
    platform::Status copied = copyWritten(scratch->path(), job.partitionLength, disk,
                                          job.partitionOffset, job.sectorSize);
    if (!copied) {
        out.message = "writing the file system failed: " + copied.message;
        TraceLog(kTraceError, "%s\n", out.message.c_str());
        return out;
    }
    out.ok = true;
    // The message left by a failed labelled attempt is cleared, while labelDropped stays true to
    // report the retry.
    out.message.clear();
    return out;
}

}  // namespace sealcore
