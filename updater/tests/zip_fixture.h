// Builds zip archives for the tests with minizip's writer, so every fixture is
// made from source and can carry what a hostile archive would.
#pragma once

#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ziptest {

inline constexpr uint32_t kDosDate =
    0x58650000 | (10u << 11) | (7u << 5) | 2u;  // 2024-03-05 10:07:04

struct EntrySpec {
    EntrySpec(std::string n, std::string c, uint32_t mode = 0, std::string pw = {},
              uint32_t date = kDosDate, bool store = false, uint32_t attributes = 0)
        : name(std::move(n)),
          content(std::move(c)),
          unixMode(mode),
          password(std::move(pw)),
          dosDate(date),
          stored(store),
          dosAttributes(attributes) {}
    std::string name;
    std::string content;
    uint32_t unixMode;  // set: the entry says it was made on Unix with this mode
    std::string password;
    uint32_t dosDate;
    bool stored;  // no compression
    uint32_t dosAttributes;
    uint32_t flags = 0;       // general-purpose bits (1 << 11: the name is UTF-8)
    std::string extraGlobal;  // extra field of the central directory entry
};

inline void writeZip(const std::filesystem::path& file, const std::vector<EntrySpec>& entries) {
    zipFile zf = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
    if (!zf) throw std::runtime_error("cannot create " + file.string());
    for (const auto& e : entries) {
        zip_fileinfo info{};
        info.dosDate = e.dosDate;
        info.external_fa = e.dosAttributes | (static_cast<uLong>(e.unixMode) << 16);
        const uLong madeBy = e.unixMode ? (3u << 8) | 20u : 20u;
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(e.content.data()),
                                static_cast<uInt>(e.content.size()));
        int rc = zipOpenNewFileInZip4_64(
            zf, e.name.c_str(), &info, nullptr, 0,
            e.extraGlobal.empty() ? nullptr : e.extraGlobal.data(),
            static_cast<uInt>(e.extraGlobal.size()), nullptr, e.stored ? 0 : Z_DEFLATED,
            e.stored ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
            e.password.empty() ? nullptr : e.password.c_str(), crc, madeBy, e.flags, 0);
        if (rc == ZIP_OK && !e.content.empty()) {
            rc = zipWriteInFileInZip(zf, e.content.data(), static_cast<unsigned>(e.content.size()));
        }
        if (rc == ZIP_OK) rc = zipCloseFileInZip(zf);
        if (rc != ZIP_OK) {
            zipClose(zf, nullptr);
            throw std::runtime_error("cannot add " + e.name);
        }
    }
    zipClose(zf, nullptr);
}

inline std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeAll(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// Every file and folder under root: relative path -> content, or "<dir>".
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    if (!std::filesystem::exists(root)) return out;
    for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = e.path().lexically_relative(root).string();
        out[rel] = e.is_directory() ? "<dir>" : readAll(e.path());
    }
    return out;
}

// Little-endian fields of an archive held in a string, for tests that edit headers.
inline uint16_t get16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1])
                                                                   << 8);
}
inline uint32_t get32(const std::string& b, size_t at) {
    return get16(b, at) | static_cast<uint32_t>(get16(b, at + 2)) << 16;
}
inline void put16(std::string& b, size_t at, uint32_t v) {
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xffff);
    put16(b, at + 2, v >> 16);
}

}  // namespace ziptest
