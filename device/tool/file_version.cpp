/*
 * Reads the version text of an ELF file or a loaded module. GetFileVersionText accepts only
 * little-endian ELF and picks the 32- or 64-bit header types by the class byte. findRecord then
 * walks the section table to the first section named kSectionName and hands its first kRecordSize
 * bytes to VersionTextFromRecord. GetModuleVersionText first turns a dlopen handle into a path
 * through its link map. Each failure along the way yields nullopt, never an error code.
 */
#include "file_version.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "device/report/text_format.h"

namespace sealcore {

namespace {

constexpr char kSectionName[] = ".ourversion";
constexpr char kMagic[8] = {'O', 'U', 'R', 'V', 'E', 'R', '0', '1'};
constexpr size_t kRecordSize = 8 + 4 * 2;  // magic + four parts; the text is not read
// Caps the section header table and the name table at 1 << 20 = 1,048,576 bytes, so a bad count or
// size in the header cannot force a huge allocation.
constexpr uint64_t kMaxSectionTable = 1 << 20;

bool readAt(std::ifstream& in, uint64_t offset, void* out, size_t size) {
    // Clears the eof or fail state left by an earlier short read; without this, seekg does nothing
    // and every later read fails.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    // A read that stops exactly at end of file still counts, but only if all size bytes arrived.
    return in.good() || (in.eof() && static_cast<size_t>(in.gcount()) == size);
}

template <typename Ehdr, typename Shdr>
std::optional<std::string> findRecord(std::ifstream& in) {
    Ehdr eh;
    if (!readAt(in, 0, &eh, sizeof eh)) return std::nullopt;
    // The entry size must equal sizeof(Shdr) so the raw read below lines up with the structs, and
    // the name-table index must fall inside the table.
    if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum ||
        uint64_t(eh.e_shnum) * sizeof(Shdr) > kMaxSectionTable) {
        return std::nullopt;
    }
    std::vector<Shdr> sections(eh.e_shnum);
    if (!readAt(in, eh.e_shoff, sections.data(), sections.size() * sizeof(Shdr))) {
        return std::nullopt;
    }
    const Shdr& names = sections[eh.e_shstrndx];
    if (names.sh_size == 0 || names.sh_size > kMaxSectionTable) return std::nullopt;
    // One byte more than the section, left zero, so strcmp on a name near the table's end stops
    // inside the buffer.
    std::vector<char> nameTable(names.sh_size + 1, '\0');
    if (!readAt(in, names.sh_offset, nameTable.data(), names.sh_size)) return std::nullopt;
    for (const Shdr& s : sections) {
        // SHT_NOBITS sections own no file bytes, so their offset would point at unrelated data;
        // names past the table are skipped too.
        if (s.sh_name >= names.sh_size || s.sh_type == SHT_NOBITS) continue;
        if (std::strcmp(nameTable.data() + s.sh_name, kSectionName) != 0) continue;
        // The first section with the name decides: if it is too short, the result is nullopt and
        // later sections are not tried.
        if (s.sh_size < kRecordSize) return std::nullopt;
        uint8_t record[kRecordSize];
        if (!readAt(in, s.sh_offset, record, sizeof record)) return std::nullopt;
        return VersionTextFromRecord(record, sizeof record);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> VersionTextFromRecord(const uint8_t* bytes, size_t size) {
    if (!bytes || size < kRecordSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
        return std::nullopt;
    }
    uint16_t part[4];
    for (int i = 0; i < 4; ++i) {
        // Each part is little-endian: bytes 0x34, 0x12 give 0x1234 = 4660, printed as a decimal
        // number.
        part[i] = static_cast<uint16_t>(bytes[8 + 2 * i] | bytes[9 + 2 * i] << 8);
    }
    return FormatToString("%d.%d.%d.%d", part[0], part[1], part[2], part[3]);
}

std::optional<std::string> GetFileVersionText(const std::filesystem::path& file) {
    if (file.empty()) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    unsigned char ident[EI_NIDENT];
    if (!readAt(in, 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 ||
        ident[EI_DATA] != ELFDATA2LSB) {
        return std::nullopt;
    }
    if (ident[EI_CLASS] == ELFCLASS64) return findRecord<Elf64_Ehdr, Elf64_Shdr>(in);
    if (ident[EI_CLASS] == ELFCLASS32) return findRecord<Elf32_Ehdr, Elf32_Shdr>(in);
    return std::nullopt;
}

std::optional<std::string> GetModuleVersionText(void* moduleHandle) {
    if (!moduleHandle) return std::nullopt;
    link_map* map = nullptr;
    if (dlinfo(moduleHandle, RTLD_DI_LINKMAP, &map) != 0 || !map) return std::nullopt;
    // The main program's link-map entry has an empty name, for example a handle from
    // dlopen(nullptr), so its file is read through /proc/self/exe.
    if (!map->l_name || !*map->l_name) return GetFileVersionText("/proc/self/exe");
    return GetFileVersionText(map->l_name);
}

}  // namespace sealcore
