// The firmware update package reader: deciphering under the package key,
// the header checks, entries and image placement, and the version and
// customer-code tests, on packages built byte by byte.
#include "device/wire/update_package.h"

#include <gtest/gtest.h>

#include "device/firmware/package_file.h"
#include "platform/keys.h"
#include "testsupport/test_folder.h"
#include "update_package_builder.h"

namespace sealcore {

namespace {

using pkgtest::Bytes;
using pkgtest::PackageSpec;

class PackageFiles : public ::testing::Test {
  protected:
    // folder_ is declared before keysEnv_, so it is built first and its path exists when keysEnv_
    // points OUR_KEYS_FILE at a keys.ini inside it; that file starts absent, so the package key is
    // the default one until a test calls platform::keys::set.
    PackageFiles() : keysEnv_("OUR_KEYS_FILE", (folder_.path() / "keys.ini").string()) {}

    // Every call with the default name rewrites the same fw.pkg, so a later read in one test
    // replaces the earlier file.
    std::filesystem::path write(const Bytes& file, const std::string& name = "fw.pkg") {
        auto path = folder_.path() / name;
        pkgtest::writeFile(path, file);
        return path;
    }

    // Writes the bytes and then reads them back from disk, so each case runs through the reader's
    // file path (size check, open, read) and not only the parser.
    UpdatePackageFault read(const Bytes& file, UpdatePackage& out) {
        return ReadUpdatePackage(write(file), out);
    }

    TestFolder folder_;
    ScopedEnv keysEnv_;
};

// Checks the header layout the builder and reader share, and the numeric read codes for the first
// four faults.
TEST(UpdatePackageLayout, FieldOffsets) {
    EXPECT_EQ(offsetof(UpdatePackageHeader, checkFlag), 4u);
    EXPECT_EQ(offsetof(UpdatePackageHeader, entryCount), 8u);
    EXPECT_EQ(offsetof(UpdatePackageHeader, fileLength), 12u);
    EXPECT_EQ(UpdatePackageReadCode(UpdatePackageFault::None), 0);
    EXPECT_EQ(UpdatePackageReadCode(UpdatePackageFault::BadChecksum), 1);
    EXPECT_EQ(UpdatePackageReadCode(UpdatePackageFault::CannotOpen), 2);
    EXPECT_EQ(UpdatePackageReadCode(UpdatePackageFault::CannotRead), 3);
}

TEST(UpdatePackageCipher, SectorsAreDesBlocksUnderTheKey) {
    // FIPS 81 ECB example: key 0123456789abcdef, "Now is t" -> 3fa40e8a984d4815.
    const uint8_t key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    // 600 bytes is one whole 512-byte sector plus an 88-byte tail; the plaintext sits in the
    // sector's first and last 8-byte blocks.
    Bytes sector(600, 0);
    std::memcpy(sector.data(), "Now is t", 8);
    std::memcpy(sector.data() + 504, "Now is t", 8);
    // A nonzero tail byte, so the check that the tail is left alone cannot pass by chance on
    // zeros.
    sector[599] = 0x42;
    Bytes enciphered = sector;
    EncipherUpdateImage(enciphered.data(), enciphered.size(), key);
    const Bytes want = {0x3f, 0xa4, 0x0e, 0x8a, 0x98, 0x4d, 0x48, 0x15};
    EXPECT_EQ(Bytes(enciphered.begin(), enciphered.begin() + 8), want);
    // Block 504..511 gives the same ciphertext as block 0, so each block is enciphered on its own,
    // with no chaining across the sector.
    EXPECT_EQ(Bytes(enciphered.begin() + 504, enciphered.begin() + 512), want);
    // Only whole sectors: the 88 bytes after the first sector stay as they are.
    EXPECT_TRUE(std::equal(enciphered.begin() + 512, enciphered.end(), sector.begin() + 512));
    // Deciphering restores the whole buffer, the untouched tail included.
    DecipherUpdateImage(enciphered.data(), enciphered.size(), key);
    EXPECT_EQ(enciphered, sector);
}

TEST_F(PackageFiles, ValidPackageGivesEntriesAndExactlyTheImage) {
    PackageSpec spec;
    spec.entries = {{"V1.00.00", "V1.00.01"}, {"V2.04.03"}};
    UpdatePackage p;
    ASSERT_EQ(read(pkgtest::buildPackage(spec), p), UpdatePackageFault::None);
    EXPECT_EQ(p.declaredEntries, 2u);
    ASSERT_EQ(p.entries.size(), 2u);
    // A version is 8 raw bytes with no terminator, so it is compared as exactly 8 characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.entries[0].versions[1]), 8), "V1.00.01");
    EXPECT_EQ(p.image, spec.image);
}

TEST_F(PackageFiles, DefaultKeyAndAKeyFromTheKeysFile) {
    const Bytes file = pkgtest::buildPackage({});
    UpdatePackage p;
    EXPECT_EQ(read(file, p), UpdatePackageFault::None);

    // Another key in the keys file: the same file no longer deciphers.
    ASSERT_TRUE(platform::keys::set(platform::keys::kPackageKey, "0011223344556677"));
    // A wrong key gives garbage that first fails the magic test, so it is reported as BadMagic,
    // not as a key fault.
    EXPECT_EQ(read(file, p), UpdatePackageFault::BadMagic);
    const uint8_t other[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    EXPECT_EQ(read(pkgtest::buildPackage({}, other), p), UpdatePackageFault::None);

    // A key that is not hex cannot be used at all; this gives NoPackageKey, unlike a valid but
    // wrong key.
    ASSERT_TRUE(platform::keys::set(platform::keys::kPackageKey, "not hex"));
    EXPECT_EQ(read(file, p), UpdatePackageFault::NoPackageKey);
}

TEST_F(PackageFiles, RefusalsLeaveTheOutputAlone) {
    struct Case {
        const char* what;
        Bytes file;
        UpdatePackageFault want;
    };
    auto spec = [](auto change) {
        PackageSpec s;
        change(s);
        return pkgtest::buildPackage(s);
    };
    // The check flag is off so that, once a sector is cut, the checksum cannot fail first; the
    // fault must then come from the stated file length.
    PackageSpec unchecked;
    unchecked.checkFlag = false;
    Bytes cut = pkgtest::buildPackage(unchecked);
    // Dropping a whole 512-byte sector keeps the file sector-aligned, so only the length check
    // catches it.
    cut.resize(cut.size() - 512);
    const uint8_t wrongKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const Case cases[] = {
        {"empty file", {}, UpdatePackageFault::TooShort},
        {"bad magic", spec([](PackageSpec& s) { s.magic = 0x11223344; }),
         UpdatePackageFault::BadMagic},
        {"another key", pkgtest::buildPackage({}, wrongKey), UpdatePackageFault::BadMagic},
        {"bad checksum", spec([](PackageSpec& s) { s.breakChecksum = true; }),
         UpdatePackageFault::BadChecksum},
        {"stated length one more", spec([](PackageSpec& s) { s.statedLengthDelta = 1; }),
         UpdatePackageFault::LengthMismatch},
        {"stated length one less", spec([](PackageSpec& s) { s.statedLengthDelta = -1; }),
         UpdatePackageFault::LengthMismatch},
        {"cut short", cut, UpdatePackageFault::LengthMismatch},
        {"entries beyond the file", spec([](PackageSpec& s) {
             // 48 declared entries cannot fit in a 2048-byte image, so the entry table runs past
             // the end of the file.
             s.declaredEntries = 48;
             s.image.resize(2048);
         }),
         UpdatePackageFault::EntriesOutside},
        {"count near 2^32", spec([](PackageSpec& s) {
             // The largest 32-bit count is refused as outside the file, like a small count that
             // overruns it.
             s.declaredEntries = 0xFFFFFFFFu;
             s.image.resize(2048);
         }),
         UpdatePackageFault::EntriesOutside},
        {"no image", spec([](PackageSpec& s) { s.image.clear(); }), UpdatePackageFault::NoImage},
    };
    for (const Case& c : cases) {
        UpdatePackage p;
        // A sentinel value: after any refusal, declaredEntries must still hold it and the image
        // must stay empty, so the reader writes out only on success.
        p.declaredEntries = 12345;
        EXPECT_EQ(read(c.file, p), c.want) << c.what;
        EXPECT_EQ(p.declaredEntries, 12345u) << c.what;
        EXPECT_TRUE(p.image.empty()) << c.what;
    }
    UpdatePackage p;
    // A missing path and a directory both fail at open.
    EXPECT_EQ(ReadUpdatePackage(folder_.path() / "missing.pkg", p), UpdatePackageFault::CannotOpen);
    EXPECT_EQ(ReadUpdatePackage(folder_.path(), p), UpdatePackageFault::CannotOpen);
}

// With the check flag zero, the checksum field is ignored whatever it holds.
TEST_F(PackageFiles, CheckFlagZeroAcceptsAnyChecksum) {
    PackageSpec s;
    s.checkFlag = false;
    s.breakChecksum = true;
    UpdatePackage p;
    EXPECT_EQ(read(pkgtest::buildPackage(s), p), UpdatePackageFault::None);
}

// At most 48 entries are read: declaredEntries keeps the stated 60, but the image is taken from
// just after the 48th entry's sectors.
TEST_F(PackageFiles, SixtyDeclaredEntriesReadFortyEightAndTheImageFollowsThe48th) {
    PackageSpec s;
    s.entries.assign(48, {"V0.00.00"});
    s.entries[47] = {"V2.04.03"};
    s.declaredEntries = 60;
    UpdatePackage p;
    ASSERT_EQ(read(pkgtest::buildPackage(s), p), UpdatePackageFault::None);
    EXPECT_EQ(p.declaredEntries, 60u);
    EXPECT_EQ(p.entries.size(), 48u);
    EXPECT_EQ(p.image, s.image);
    EXPECT_TRUE(PackageListsVersion(p, "V2.04.03"));
}

TEST_F(PackageFiles, OversizedFileIsRefusedUnread) {
    const auto path = folder_.path() / "huge.pkg";
    {
        std::ofstream out(path, std::ios::binary);
        // Seeking to kMaxPackageBytes and writing one byte makes a sparse file one byte over the
        // limit without writing its contents.
        out.seekp(std::streamoff(kMaxPackageBytes));
        out.put('\0');
    }
    UpdatePackage p;
    EXPECT_EQ(ReadUpdatePackage(path, p), UpdatePackageFault::TooLarge);
}

TEST(UpdatePackageParse, ImageLengthIsThePaddedRestAfterTheEntrySectors) {
    // 1 entry: the table ends at 1288, its sectors at 1536; an image of 1000
    // bytes is read as 1024 (its zero padding included).
    PackageSpec s;
    s.image.assign(1000, 0xAB);
    // 1536 bytes of header and entry sectors plus the image padded to 1024 gives 2560.
    // ParseUpdatePackage takes these plain bytes, with no deciphering.
    const Bytes plain = pkgtest::buildPlainPackage(s);
    ASSERT_EQ(plain.size(), 2560u);
    UpdatePackage p;
    ASSERT_EQ(ParseUpdatePackage(plain, plain.size(), p), UpdatePackageFault::None);
    ASSERT_EQ(p.image.size(), 1024u);
    EXPECT_TRUE(std::equal(s.image.begin(), s.image.end(), p.image.begin()));
    EXPECT_TRUE(
        std::all_of(p.image.begin() + 1000, p.image.end(), [](uint8_t b) { return b == 0; }));
}

TEST(UpdatePackageVersions, SearchOverEntriesWithoutRegardToCase) {
    UpdatePackage p;
    p.entries.resize(3);
    // The count is stored little-endian in two bytes: 1000 (0x03E8) puts 0xE8 in [0] and 0x03 in
    // [1].
    auto put = [&](size_t entry, size_t slot, const char* text, uint16_t count) {
        std::memcpy(p.entries[entry].versions[slot], text, 8);
        p.entries[entry].versionCount[0] = uint8_t(count);
        p.entries[entry].versionCount[1] = uint8_t(count >> 8);
    };
    put(0, 0, "V1.00.00", 1);
    put(1, 0, "V1.50.00", 1);
    put(1, 1, "V9.99.99", 1);      // beyond the entry's count: not a listed version
    put(2, 47, "V2.04.03", 1000);  // a count above 48 compares the 48 slots
    EXPECT_TRUE(PackageListsVersion(p, "V1.00.00"));
    EXPECT_TRUE(PackageListsVersion(p, "v2.04.03"));  // only the third entry lists it
    EXPECT_FALSE(PackageListsVersion(p, "V9.99.99"));
    // Seven characters do not match the 8-byte "V1.00.00": there is no prefix match.
    EXPECT_FALSE(PackageListsVersion(p, "V1.00.0"));
    // A package with no entries lists nothing.
    EXPECT_FALSE(PackageListsVersion(UpdatePackage{}, "V1.00.00"));
}

TEST(UpdatePackageVersions, CustomerCodeAtItsOffset) {
    Bytes image = pkgtest::makeFirmwareImage(100 * 1024, "KRV10");
    // The image holds "KRV10" at the customer-code offset. Only the first five characters of the
    // query are compared, so "KRV10B07" and "KRV10" match, while "KRV1" is too short.
    EXPECT_TRUE(CustomerCodeMatches(image, "KRV10B07"));
    EXPECT_TRUE(CustomerCodeMatches(image, "KRV10"));
    EXPECT_FALSE(CustomerCodeMatches(image, "KRV11B07"));
    EXPECT_FALSE(CustomerCodeMatches(image, "krv10B07"));  // the code is exact
    EXPECT_FALSE(CustomerCodeMatches(image, "KRV1"));
    // An image too short to hold the code carries zeros there.
    Bytes small = pkgtest::makeFirmwareImage(4096);
    EXPECT_FALSE(CustomerCodeMatches(small, "KRV10B07"));
    // A 4 KiB image reads as zeros at the code's offset, so five NUL characters match there.
    EXPECT_TRUE(CustomerCodeMatches(small, std::string(5, '\0')));
    EXPECT_TRUE(CustomerCodeMatches(small, ""));
}

}  // namespace

}  // namespace sealcore
