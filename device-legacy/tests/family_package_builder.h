// Update packages of the controller families for tests: entries built field
// by field, images placed after the entry table, the whole file enciphered
// under the scene's package key.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bytes/order.h"
#include "device/firmware/package_file.h"
#include "device/wire/update_package.h"
#include "platform/keys.h"

namespace glimoratest {

// One entry of the package table; PlainPackage writes each field at a fixed offset in a 776-byte
// entry, and the defaults give a narrow-version entry with one source version.
struct EntrySpec {
    std::string name = "SIMFW-01 package";
    std::string targetVersion = "V2.00.00";
    std::string fwRever = "REV00002";
    std::string tag;
    std::string flashId = "2CC30832E600";
    std::vector<std::string> sources = {"V1.20.00"};
    bool wideVersions = false;
    uint8_t chipTotal = 4;
    uint8_t haveSpi = 0;
    bool standardDownload = false;
    // The index is the update type, and only the first three are read; an empty image writes no
    // record, so its 24 bytes stay zero.
    std::vector<std::vector<uint8_t>> images;  // update types 0, 1, 2; empty: absent
};

struct PackageSpec {
    std::vector<EntrySpec> entries;
    bool checkFlag = true;
    bool matchByFlashId = false;
    // When non-zero, this goes into the header's count field in place of the real count, so the
    // header can claim more entries than the table holds.
    uint32_t declaredEntries = 0;  // 0: the entries given
    // Faults to build: a size field off by one, a wrong magic, an image
    // record pointing beyond the file, a byte flipped after the check.
    bool wrongSize = false, wrongMagic = false, imageOutside = false, flipByte = false;
};

// Copies at most room bytes and writes no terminator, so a text that fills its field runs straight
// into the next one. Shorter texts are ended by the zero-filled buffer.
inline void PutText(std::vector<uint8_t>& b, size_t at, const std::string& s, size_t room) {
    std::memcpy(b.data() + at, s.data(), std::min(s.size(), room));
}

// The plain file bytes.
inline std::vector<uint8_t> PlainPackage(const PackageSpec& spec) {
    // The table is a 512-byte header sector plus 776 bytes per entry, rounded up to whole sectors.
    // With one entry, 1288 becomes 1536, and the first image starts there.
    const size_t table = 512 + 776 * spec.entries.size();
    size_t end = (table + 511) / 512 * 512;
    std::vector<uint8_t> file(end, 0);
    for (size_t i = 0; i < spec.entries.size(); ++i) {
        const EntrySpec& e = spec.entries[i];
        const size_t at = 512 + 776 * i;
        std::vector<uint8_t> entry(776, 0);
        PutText(entry, 0, e.name, 259);
        PutText(entry, 260, e.targetVersion, 8);
        PutText(entry, 268, e.fwRever, 8);
        PutText(entry, 276, e.tag, 8);
        PutText(entry, 284, e.flashId, 16);
        const size_t width = e.wideVersions ? 16 : 8;
        for (size_t v = 0; v < e.sources.size(); ++v) {
            std::string text = e.sources[v];
            // Source versions are padded with spaces to the slot width and packed from offset 300.
            // The width is 8 or 16, as flagged at byte 767.
            text.resize(width, ' ');
            PutText(entry, 300 + v * width, text, width);
        }
        bytes::putLe16(entry.data() + 684, uint16_t(e.sources.size()));
        entry[686] = e.chipTotal;
        entry[687] = e.haveSpi;
        entry[764] = e.standardDownload;
        entry[767] = e.wideVersions;
        for (size_t type = 0; type < e.images.size() && type < 3; ++type) {
            if (e.images[type].empty()) continue;
            uint8_t* rec = entry.data() + 688 + 24 * type;
            bytes::putLe32(rec, uint32_t(e.images[type].size()));
            // The record's offset is the file size before the image is appended, so images follow
            // one another in entry and type order. imageOutside writes an offset far beyond any
            // file built here.
            bytes::putLe32(rec + 4, uint32_t(spec.imageOutside ? 0x7FFFFF00 : file.size()));
            rec[8] = 1;
            file.insert(file.end(), e.images[type].begin(), e.images[type].end());
        }
        // The entry is copied in only after its images are appended. The file may have grown, but
        // the table area at 512 + 776 * i does not move.
        std::memcpy(file.data() + at, entry.data(), 776);
    }
    bytes::putLe32(file.data(), spec.wrongMagic ? 0x12345678 : sealcore::kUpdatePackageMagic);
    bytes::putLe32(file.data() + 4, spec.checkFlag ? 1 : 0);
    bytes::putLe32(file.data() + 8,
                   spec.declaredEntries ? spec.declaredEntries : uint32_t(spec.entries.size()));
    // Written before the padding below, so a file without the check flag records its exact length,
    // appended images included.
    bytes::putLe32(file.data() + 12, uint32_t(file.size() + (spec.wrongSize ? 1 : 0)));
    bytes::putLe32(file.data() + 16, spec.matchByFlashId ? 1 : 0);
    if (spec.checkFlag) {
        // A last padded sector carries the byte that makes the XOR 0.
        const size_t padded = (file.size() + 511) / 512 * 512;
        file.resize(padded + 512, 0);
        bytes::putLe32(file.data() + 12, uint32_t(file.size() + (spec.wrongSize ? 1 : 0)));
        file.back() = sealcore::XorChecksum8(file.data(), file.size());
        // Offset 600 is 88 bytes into the first entry's name field, so the flip breaks the
        // checksum without moving any other field.
        if (spec.flipByte) file[600] ^= 0x40;
    }
    return file;
}

inline std::filesystem::path WritePackage(const std::filesystem::path& path,
                                          const PackageSpec& spec) {
    std::vector<uint8_t> file = PlainPackage(spec);
    const size_t length = file.size();
    // The cipher is handed whole 512-byte sectors. The padding is dropped again afterwards, so the
    // written file keeps the length PlainPackage produced.
    file.resize((length + 511) / 512 * 512, 0);
    auto key = platform::keys::bytes(platform::keys::kPackageKey, sealcore::kPackageKeySize);
    sealcore::EncipherUpdateImage(file.data(), file.size(), key->data());
    file.resize(length);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return path;
}

// An image the simulated drive runs as firmware of the given version.
inline std::vector<uint8_t> FirmwareImage(size_t size, const char* version, uint8_t seed = 5) {
    std::vector<uint8_t> image(size);
    // The fill pattern goes in first, then an 8-byte marker and the version at offset 8. So
    // version must point to at least 8 readable bytes, and size must be at least 16.
    for (size_t i = 0; i < size; ++i) image[i] = uint8_t(i * 13 + seed);
    std::memcpy(image.data(), "DRVSIMFW", 8);
    std::memcpy(image.data() + 8, version, 8);
    return image;
}

inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    // The i / 251 term stops the sequence from repeating every 256 bytes, which i * 7 alone would
    // do.
    for (size_t i = 0; i < size; ++i) v[i] = uint8_t(i * 7 + seed + i / 251);
    return v;
}

}  // namespace glimoratest
