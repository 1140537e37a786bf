// A small ISO 9660 image of a few files in the root directory, for scenes
// that need something on a drive's CD-ROM area (the encryption tool keeps a
// copy of itself there). Identifiers are written as given ("Vaultora;1"),
// optionally with Rock Ridge names; enough for the simulator and for Linux
// to mount, not a general image builder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace drivesim {

struct IsoImageFile {
    std::string identifier;  // as stored, e.g. "Vaultora;1"
    std::string content;
    std::string rockRidgeName;  // empty: no NM entry
};

namespace iso_detail {

inline void both16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

inline void both32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)), p[7 - i] = uint8_t(v >> (8 * i));
}

inline std::vector<uint8_t> record(uint32_t extent, uint32_t size, uint8_t flags,
                                   const std::string& id, const std::vector<uint8_t>& systemUse) {
    const size_t base = 33 + id.size() + (id.size() % 2 == 0 ? 1 : 0);
    std::vector<uint8_t> r(base + systemUse.size() + (systemUse.size() % 2), 0);
    r[0] = uint8_t(r.size());
    both32(&r[2], extent);
    both32(&r[10], size);
    r[18] = 124, r[19] = 1, r[20] = 1;  // 2024-01-01
    r[25] = flags;
    both16(&r[28], 1);
    r[32] = uint8_t(id.size());
    std::memcpy(&r[33], id.data(), id.size());
    if (!systemUse.empty()) std::memcpy(&r[base], systemUse.data(), systemUse.size());
    return r;
}

}  // namespace iso_detail

// Sector 16 the primary volume descriptor, 17 the terminator, 18 the root
// directory (one sector), the files' data after it.
inline std::vector<uint8_t> makeIsoImage(const std::vector<IsoImageFile>& files,
                                         const std::string& volumeId = "Vaultora") {
    using namespace iso_detail;
    constexpr uint32_t kSector = 2048;
    constexpr uint32_t kRootSector = 18;
    const bool rockRidge = [&] {
        for (const auto& f : files)
            if (!f.rockRidgeName.empty()) return true;
        return false;
    }();

    std::vector<uint8_t> root;
    auto append = [&](const std::vector<uint8_t>& r) {
        root.insert(root.end(), r.begin(), r.end());
    };
    std::vector<uint8_t> sp;
    if (rockRidge) sp = {'S', 'P', 7, 1, 0xBE, 0xEF, 0};
    append(record(kRootSector, kSector, 2, std::string(1, '\0'), sp));
    append(record(kRootSector, kSector, 2, std::string(1, '\1'), {}));
    uint32_t next = kRootSector + 1;
    std::vector<uint32_t> extents;
    for (const auto& f : files) {
        std::vector<uint8_t> nm;
        if (!f.rockRidgeName.empty()) {
            nm = {'N', 'M', uint8_t(5 + f.rockRidgeName.size()), 1, 0};
            nm.insert(nm.end(), f.rockRidgeName.begin(), f.rockRidgeName.end());
        }
        append(record(next, uint32_t(f.content.size()), 0, f.identifier, nm));
        extents.push_back(next);
        next += uint32_t((f.content.size() + kSector - 1) / kSector);
    }
    root.resize(kSector, 0);  // the root directory fits one sector in these scenes

    std::vector<uint8_t> image(size_t(next) * kSector, 0);
    uint8_t* pvd = &image[16 * kSector];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memset(pvd + 8, ' ', 64);
    std::memcpy(pvd + 40, volumeId.data(), std::min<size_t>(volumeId.size(), 32));
    both32(pvd + 80, next);
    both16(pvd + 120, 1);
    both16(pvd + 124, 1);
    both16(pvd + 128, uint16_t(kSector));
    auto rootRecord = record(kRootSector, kSector, 2, std::string(1, '\0'), {});
    std::memcpy(pvd + 156, rootRecord.data(), 34);
    pvd[881] = 1;
    uint8_t* end = &image[17 * kSector];
    end[0] = 255;
    std::memcpy(end + 1, "CD001", 5);
    end[6] = 1;
    std::memcpy(&image[kRootSector * kSector], root.data(), kSector);
    for (size_t i = 0; i < files.size(); ++i) {
        std::memcpy(&image[size_t(extents[i]) * kSector], files[i].content.data(),
                    files[i].content.size());
    }
    return image;
}

// Beside the CD-ROM area file: what the area held when the drive last showed
// its volume. Every write to the area removes it, as a file time need not
// change between two writes that come close together.
inline constexpr const char* kCdVolumeStampFile = "cdrom-volume.stamp";

// Puts an image at the start of a drive's CD-ROM area file (Drive::cdromImagePath),
// keeping the area's size.
inline bool writeCdArea(const std::filesystem::path& areaFile, const std::vector<uint8_t>& image) {
    std::fstream f(areaFile, std::ios::in | std::ios::out | std::ios::binary);
    if (!f) return false;
    f.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    std::error_code ec;
    std::filesystem::remove(areaFile.parent_path() / kCdVolumeStampFile, ec);
    return bool(f.flush()) && !ec;
}

}  // namespace drivesim
