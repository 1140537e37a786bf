/*
 * Tests that GetFileVersionText finds a version record in a named ELF section of a file and prints
 * its four 16-bit numbers joined by dots. It also tests that GetModuleVersionText does the same
 * for a handle from dlopen. makeElf builds a minimal 64-bit little-endian file around a record
 * made by record(), and each failure case spoils one thing and expects no answer. The last test
 * reads the real built library, found through OUR_OUT_DIR or the parent folder, and compares the
 * result with OUR_PROJECT_VERSION.
 */
#include "device/tool/file_version.h"

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/test_folder.h"

namespace sealcore {

namespace fs = std::filesystem;

namespace {

// A minimal ELF64 file: header, a section-name table, optionally the version
// record section, and the section header table.
std::vector<uint8_t> makeElf(const std::vector<uint8_t>& record, const char* sectionName) {
    // The name table holds the empty name at offset 0, ".shstrtab" at 1, and the record's section
    // name at 11, after the nine characters and their terminator; these offsets are the sh_name
    // values set below.
    std::string names = std::string("\0.shstrtab\0", 11) + sectionName + '\0';
    const size_t namesOff = sizeof(Elf64_Ehdr);
    const size_t recordOff = namesOff + names.size();
    // The header table starts at the next multiple of 8 after the record. With ".ourversion" and a
    // 48-byte record, the record spans bytes 87 to 134, so the table starts at (135 + 7) / 8 * 8 =
    // 136.
    const size_t shOff = (recordOff + record.size() + 7) / 8 * 8;
    std::vector<uint8_t> file(shOff + 3 * sizeof(Elf64_Shdr), 0);

    Elf64_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_DYN;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_shoff = shOff;
    eh.e_ehsize = sizeof eh;
    eh.e_shentsize = sizeof(Elf64_Shdr);
    eh.e_shnum = 3;
    eh.e_shstrndx = 1;
    std::memcpy(file.data(), &eh, sizeof eh);
    std::memcpy(file.data() + namesOff, names.data(), names.size());
    std::memcpy(file.data() + recordOff, record.data(), record.size());

    // sh[0] stays all zero as the null section the format reserves; sh[2] points at the record.
    Elf64_Shdr sh[3]{};
    sh[1].sh_name = 1;
    sh[1].sh_type = SHT_STRTAB;
    sh[1].sh_offset = namesOff;
    sh[1].sh_size = names.size();
    sh[2].sh_name = 11;
    sh[2].sh_type = SHT_PROGBITS;
    sh[2].sh_offset = recordOff;
    sh[2].sh_size = record.size();
    std::memcpy(file.data() + shOff, sh, sizeof sh);
    return file;
}

// Eight magic bytes, then the four numbers as little-endian 16-bit values, then 32 zero bytes;
// record(1, 2, 3, 4) is 48 bytes.
std::vector<uint8_t> record(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    std::vector<uint8_t> r = {'O', 'U', 'R', 'V', 'E', 'R', '0', '1'};
    for (uint16_t v : {a, b, c, d}) {
        r.push_back(static_cast<uint8_t>(v & 0xFF));
        r.push_back(static_cast<uint8_t>(v >> 8));
    }
    r.resize(r.size() + 32, 0);
    return r;
}

fs::path write(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
}

fs::path builtLibrary() {
    const char* out = std::getenv("OUR_OUT_DIR");
    return fs::path(out ? out : "..") / "libSealcore.so";
}

}  // namespace

TEST(FileVersion, ReadsTheRecordOfAnyFile) {
    TestFolder dir;
    EXPECT_EQ(
        GetFileVersionText(write(dir.path() / "v.so", makeElf(record(1, 2, 3, 4), ".ourversion"))),
        "1.2.3.4");
    // 65535 is the largest value each field holds, and it prints in full with no sign or padding.
    EXPECT_EQ(GetFileVersionText(write(dir.path() / "big.so",
                                       makeElf(record(65535, 0, 10, 65535), ".ourversion"))),
              "65535.0.10.65535");
}

TEST(FileVersion, NoneWithoutAReadableRecord) {
    TestFolder dir;
    auto good = makeElf(record(1, 2, 3, 4), ".ourversion");
    auto badMagic = record(1, 2, 3, 4);
    // Only the last magic byte changes, so the magic is the sole fault.
    badMagic[7] = '2';
    // 100 bytes keep the 64-byte ELF header but lose the section header table it points to.
    std::vector<uint8_t> truncated(good.begin(), good.begin() + 100);
    auto full = record(1, 2, 3, 4);
    // Ten bytes keep the magic and one number: a section too short for a whole record.
    auto shortSection =
        makeElf(std::vector<uint8_t>(full.begin(), full.begin() + 10), ".ourversion");
    auto wildTable = good;
    // Points the section table far beyond the end of the file.
    reinterpret_cast<Elf64_Ehdr*>(wildTable.data())->e_shoff = 0x7FFFFFFFFFFF;

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"other-section", makeElf(record(1, 2, 3, 4), ".version")},
        {"bad-magic", makeElf(badMagic, ".ourversion")},
        {"truncated", truncated},
        {"short-section", shortSection},
        {"wild-section-table", wildTable},
        {"not-elf", std::vector<uint8_t>{'#', '!', '/', 'b', 'i', 'n'}},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetFileVersionText(write(dir.path() / c.name, c.bytes)), std::nullopt) << c.name;
    }
    EXPECT_EQ(GetFileVersionText(dir.path() / "missing"), std::nullopt);
    // A missing file and an empty path both give no answer rather than an error.
    EXPECT_EQ(GetFileVersionText(""), std::nullopt);
    // The test program carries no record of its own.
    EXPECT_EQ(GetFileVersionText("/proc/self/exe"), std::nullopt);
}

TEST(FileVersion, OurBuiltLibraryCarriesTheProjectVersion) {
    auto text = GetFileVersionText(builtLibrary());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, OUR_PROJECT_VERSION);

    void* handle = dlopen(builtLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(handle) << dlerror();
    EXPECT_EQ(GetModuleVersionText(handle), OUR_PROJECT_VERSION);
    dlclose(handle);
    // A null handle gives no answer; dlopen(nullptr) returns the main program, which has no
    // record.
    EXPECT_EQ(GetModuleVersionText(nullptr), std::nullopt);
    void* self = dlopen(nullptr, RTLD_NOW);
    EXPECT_EQ(GetModuleVersionText(self), std::nullopt);  // the test program has no record
}

}  // namespace sealcore
