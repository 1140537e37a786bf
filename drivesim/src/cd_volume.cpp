/*
 * Keeps a folder of the drive in step with the ISO 9660 file system in the CD-ROM area.
 * readIsoRoot reads the primary volume descriptor and the root directory and lists its plain files
 * under Linux-style names; extract copies them into a build folder, and sync swaps that folder in
 * and records the area's size and modification time in a stamp file. A later sync whose stamp
 * matches reuses the folder, or the recorded absence of a file system, without reading the area.
 * forget deletes the stamp after a write so the next sync reads again.
 */
#include "cd_volume.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "drive_store.h"
#include "drivesim/iso_image.h"

namespace drivesim::cdvolume {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kIsoSector = 2048;
constexpr uint64_t kDescriptorOffset = 16 * kIsoSector;
constexpr uint32_t kMaxRootBytes = 1u << 20;
constexpr const char* kStampFile = kCdVolumeStampFile;
// Extraction goes here first, so the shown folder is replaced only by a complete copy.
constexpr const char* kBuildFolder = "cdrom-volume.new";

// pread may return fewer bytes, so it loops; end of file (0) or an error fails the whole read.
bool readAt(int fd, uint64_t offset, void* buffer, size_t length) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        ssize_t n = pread(fd, p, length, off_t(offset));
        if (n <= 0) return false;
        p += n, offset += uint64_t(n), length -= size_t(n);
    }
    return true;
}

// The Rock Ridge name in a directory record's system use area; empty when none.
std::string rockRidgeName(const uint8_t* rec, size_t recLength, size_t idLength) {
    // The system use area starts after the identifier plus, for an even identifier length, one pad
    // byte, e.g. 33 + 10 + 1 = 44.
    size_t pos = 33 + idLength + (idLength % 2 == 0 ? 1 : 0);
    std::string name;
    while (pos + 4 <= recLength) {
        const size_t len = rec[pos + 2];
        // An entry shorter than its 4-byte header or running past the record ends the scan, as
        // does an ST terminator.
        if (len < 4 || pos + len > recLength) break;
        if (rec[pos] == 'S' && rec[pos + 1] == 'T') break;
        // NM entries flagged as current or parent directory are skipped; the others are appended
        // in order, so a name continued over several entries is joined.
        if (rec[pos] == 'N' && rec[pos + 1] == 'M' && len >= 5 && (rec[pos + 4] & 0x06) == 0) {
            name.append(reinterpret_cast<const char*>(rec + pos + 5), len - 5);
        }
        pos += len;
    }
    return name;
}

// A name that stays inside the folder.
bool safeName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string stampOf(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return {};
    std::ostringstream s;
    // Size and nanosecond modification time of the area image; empty when fstat fails, which turns
    // the stamp off.
    s << st.st_size << ' ' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec;
    return s.str();
}

bool extract(int fd, const IsoRoot& root, const fs::path& target) {
    std::error_code ec;
    // Any earlier build is removed first; create_directory then fails if it could not be cleared.
    fs::remove_all(target, ec);
    if (!fs::create_directory(target, ec)) return false;
    std::vector<char> buffer(1 << 16);
    for (const IsoFile& f : root.files) {
        const fs::path path = target / f.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (uint64_t done = 0; out && done < f.size;) {
            const size_t n = size_t(std::min<uint64_t>(buffer.size(), f.size - done));
            // Copies in 64 KiB pieces; a failed read or write abandons the whole build.
            if (!readAt(fd, f.offset + done, buffer.data(), n)) return false;
            out.write(buffer.data(), std::streamsize(n));
            done += n;
        }
        out.close();
        if (!out) return false;
        // A pressed medium: readable and runnable by all, writable by none.
        fs::permissions(path, fs::perms(0555), ec);
    }
    return true;
}

}  // namespace

std::string linuxIsoName(const std::string& id) {
    std::string out;
    const size_t len = id.size();
    for (size_t i = 0; i < len; ++i) {
        char c = id[i];
        // A NUL ends the name.
        if (!c) break;
        if (c >= 'A' && c <= 'Z') c = char(c | 0x20);
        // Strips a trailing ".;1" or ";1": "README.TXT;1" becomes "readme.txt" and "FILE.;1"
        // becomes "file"; any other ';' or '/' becomes '.'.
        if (c == '.' && i + 3 == len && id[i + 1] == ';' && id[i + 2] == '1') break;
        if (c == ';' && i + 2 == len && id[i + 1] == '1') break;
        if (c == ';' || c == '/') c = '.';
        out += c;
    }
    return out;
}

std::optional<IsoRoot> readIsoRoot(int fd, uint64_t areaBytes) {
    uint8_t pvd[kIsoSector];
    // The primary descriptor is the sector at byte 32768; a smaller area has none.
    if (areaBytes < kDescriptorOffset + kIsoSector ||
        !readAt(fd, kDescriptorOffset, pvd, sizeof pvd)) {
        return std::nullopt;
    }
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1) return std::nullopt;
    // Only 2048-byte logical blocks are handled.
    if (uint64_t(pvd[128] | pvd[129] << 8) != kIsoSector) return std::nullopt;
    IsoRoot root;
    root.volumeId.assign(reinterpret_cast<const char*>(pvd + 40), 32);
    while (!root.volumeId.empty() &&
           (root.volumeId.back() == ' ' || root.volumeId.back() == '\0')) {
        root.volumeId.pop_back();
    }
    // The root directory record is embedded at byte 156: extent sector at +2, data length at +10.
    const uint8_t* rootRecord = pvd + 156;
    const uint64_t extent = uint64_t(le32(rootRecord + 2)) * kIsoSector;
    const uint32_t length = le32(rootRecord + 10);
    // The root must be non-empty, at most 1 MiB and inside the area; comparing against areaBytes -
    // extent avoids overflow.
    if (length == 0 || length > kMaxRootBytes || extent > areaBytes ||
        length > areaBytes - extent) {
        return std::nullopt;
    }
    std::vector<uint8_t> dir(length);
    if (!readAt(fd, extent, dir.data(), dir.size())) return std::nullopt;

    size_t pos = 0;
    while (pos < dir.size()) {
        // Records never cross a 2048-byte sector boundary, so each is checked against the end of
        // its own sector.
        const size_t sectorEnd = std::min<size_t>((pos / kIsoSector + 1) * kIsoSector, dir.size());
        const size_t recLength = dir[pos];
        if (recLength == 0) {  // the rest of this sector is padding
            pos = sectorEnd;
            continue;
        }
        if (recLength < 34 || pos + recLength > sectorEnd) return std::nullopt;
        const uint8_t* rec = dir.data() + pos;
        const size_t idLength = rec[32];
        // A record too short for its identifier makes the whole directory count as damaged.
        if (33 + idLength > recLength) return std::nullopt;
        pos += recLength;
        // Identifiers 0 and 1 are the "." and ".." entries.
        const bool special = idLength == 1 && (rec[33] == 0 || rec[33] == 1);
        if (special || (rec[25] & 0x82) != 0) continue;  // ".", "..", folders, multi-extent
        IsoFile f;
        f.name = rockRidgeName(rec, recLength, idLength);
        if (f.name.empty()) {
            f.name = linuxIsoName(std::string(reinterpret_cast<const char*>(rec + 33), idLength));
        }
        f.offset = uint64_t(le32(rec + 2)) * kIsoSector;
        f.size = le32(rec + 10);
        // Files with unusable names or lying outside the area are left out rather than treated as
        // damage.
        if (!safeName(f.name) || f.offset > areaBytes || f.size > areaBytes - f.offset) continue;
        root.files.push_back(std::move(f));
    }
    return root;
}

std::optional<Mounted> sync(const DriveCore& core) {
    std::error_code ec;
    const fs::path folder = core.folder / kFolder;
    const fs::path stampPath = core.folder / kStampFile;
    // The stamp file remembers what the area held when it was last looked at:
    // "<size> <time>\n" then "+<label>" for a file system or "-" for none.
    const std::string stamp = stampOf(core.cdFd);
    // Reuse needs a readable stamp file, a current stamp and a matching first line.
    if (auto held = store::readWhole(stampPath); held && !stamp.empty()) {
        const size_t nl = held->find('\n');
        if (nl != std::string::npos && held->compare(0, nl, stamp) == 0 && nl + 1 < held->size()) {
            // '-' records that the area held no file system; '+' also needs the folder still on
            // disk, else it is rebuilt.
            if ((*held)[nl + 1] == '-') return std::nullopt;
            if (fs::is_directory(folder, ec)) return Mounted{folder, held->substr(nl + 2)};
        }
    }
    auto root = readIsoRoot(core.cdFd, core.id.cdromBytes);
    if (!root) {
        fs::remove_all(folder, ec);
        // The absence is recorded, so later syncs skip reading until the area changes.
        if (!stamp.empty()) store::writeWhole(stampPath, stamp + "\n-");
        return std::nullopt;
    }
    const fs::path build = core.folder / kBuildFolder;
    // On failure the previous folder stays as it was.
    if (!extract(core.cdFd, *root, build)) {
        fs::remove_all(build, ec);
        return std::nullopt;
    }
    // After a complete extraction the old folder is removed; if the rename then fails no folder
    // remains and no stamp is written.
    fs::remove_all(folder, ec);
    fs::rename(build, folder, ec);
    if (ec) return std::nullopt;
    if (!stamp.empty()) store::writeWhole(stampPath, stamp + "\n+" + root->volumeId);
    return Mounted{folder, root->volumeId};
}

void forget(const DriveCore& core) {
    // Deleting the stamp makes the next sync read the area instead of trusting the folder.
    unlink((core.folder / kStampFile).c_str());
}

}  // namespace drivesim::cdvolume
