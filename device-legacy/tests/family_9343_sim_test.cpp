// The 9343 family against simulated Maxiotek controllers: the controller code
// told from IDENTIFY and the information sector with its authorisation,
// updates through the standard microcode download of a prepared image, the
// loader download, and the recovery of a failing drive's data from its
// mapping tables onto a target drive.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <tuple>

#include "bytes/order.h"
#include "controller_scene.h"
#include "device/tests/device_test_support.h"
#include "families/base/family_texts.h"
#include "families/f9343/private_cmd_9343.h"
#include "family_package_builder.h"
#include "family_test_support.h"
#include "platform/paths.h"
#include "table/device_table.h"
#include "testsupport/test_folder.h"
#include "wire/text_functions.h"

using namespace glimora;
using namespace glimoratest;

namespace {

// The scrambler's constant; the fixture stores the same value as the hex text of key
// MaxioScramblerConstant, so this test and the family mix with one number.
constexpr uint32_t kConstant = 0x1A2B3C4D;

// The controller's scrambler, forward: the inverse of DescrambleBlock.
void Scramble(uint32_t seed, uint8_t* block) {
    // The seed is read as signed so that the two right shifts below copy its sign bit in; the
    // update test uses seed 0x80000001 so that an unsigned shift would give a different mix and a
    // block that does not descramble.
    const int32_t s = int32_t(seed);
    // mix depends only on the seed, so the one value serves all 511 chained words of the block.
    const uint32_t mix =
        kConstant ^ uint32_t(s >> 4) ^ (seed << 13) ^ (seed << 27) ^ uint32_t(s >> 19);
    // The block is 2048 bytes, 512 little-endian words; word 0 is only XORed with the seed.
    bytes::putLe32(block, bytes::le32(block) ^ seed);
    // Each later word takes the XOR of the word before it as already scrambled, plus mix: s[i] =
    // p[i] ^ s[i-1] ^ mix, so p[i] = s[i] ^ s[i-1] ^ mix can be undone from the scrambled block
    // alone.
    for (int i = 1; i < 512; ++i) {
        bytes::putLe32(block + 4 * i,
                       bytes::le32(block + 4 * i) ^ bytes::le32(block + 4 * (i - 1)) ^ mix);
    }
}

// Builds an image whose version is V2.00.00 and writes info into a zeroed 64-byte field at byte
// 5392; the refusal cases show the family reading a family tag and a firmware name there. info
// must be no longer than 64 bytes to stay in the field.
std::vector<uint8_t> Image9343(size_t size, const std::string& info) {
    auto image = FirmwareImage(size, "V2.00.00");
    std::memset(image.data() + 5392, 0, 64);
    std::memcpy(image.data() + 5392, info.data(), info.size());
    return image;
}

// What the drive must run: the stamp (byte pairs swapped) and the sum byte.
std::vector<uint8_t> Prepared(std::vector<uint8_t> image) {
    std::memcpy(image.data() + 4238, "ER0V0020", 8);  // "REV00002", pairs swapped
    // A uint8_t sum wraps modulo 256, the range of the one byte that stores it.
    uint8_t sum = 0;
    // The sum runs over all bytes but the last two; for the 20001-byte image it covers bytes
    // 0..19998 and leaves byte 19999 out.
    for (size_t i = 0; i + 2 < image.size(); ++i) sum = uint8_t(sum + image[i]);
    // The last byte becomes the negative of that sum, so bytes 0..size-3 plus the last byte add to
    // 0 modulo 256.
    image.back() = uint8_t(-sum);
    // Zero padding to whole 512-byte sectors comes after the sum, so it does not change it: 20001
    // bytes become 20480, and 0x20801 (133121) become 133632, 261 sectors.
    image.resize((image.size() + 511) / 512 * 512, 0);
    return image;
}

}  // namespace

// Fixture for the 9343 tests: fills the platform key store with the tags, the information key and
// the scrambler constant, and creates simulated drives of the f9343 family.
class Family9343 : public ControllerScene {
  protected:
    Family9343() {
        // The update cases pair controller tag 7 with entry tag TMX343 and tag 9 with TMX102, the
        // values stored here.
        platform::keys::set("FamilyTag7", "TMX343");
        platform::keys::set("FamilyTag9", "TMX102");
        platform::keys::set("FamilyTag1202E", "TAGE5");
        platform::keys::set("MaxioInfoKey", "Test-Maxio-Key");
        platform::keys::set("MaxioScramblerConstant", "1a2b3c4d");
    }
    // Creates a drive with the given controller tag and a serial built from its name; an empty
    // model keeps the default of ControllerDrive. Returns the number used to open the drive.
    int Create(const std::string& name, const std::string& tag, const std::string& model = {}) {
        auto s = ControllerDrive(false, tag, "SN9343" + name);
        s.controller.family = "f9343";
        if (!model.empty()) s.model = model;
        return create(name, s);
    }
    // Packages and the loader folder are written beside the scene's root, in its parent folder.
    std::filesystem::path Work() const { return root().parent_path(); }
};

// Tags 7, 9, 17 and 8 are accepted with the tag's number as controller code; a drive whose model
// is the loader's name, or one seen over the NVMe route, is refused.
TEST_F(Family9343, TellsTheControllerCode) {
    struct Case {
        const char* tag;
        const char* model;
        uint8_t path;
        bool accepted;
        // Expected controllerCode: the tag's number when accepted, 0 when refused, so a refusal
        // leaves the entry's code unset.
        uint8_t code;
    } cases[] = {
        {"7", "", sealcore::kPathSat, true, 7},
        {"9", "", sealcore::kPathAtaDirect, true, 9},
        {"17", "", sealcore::kPathSat, true, 17},
        {"8", "", sealcore::kPathSat, true, 8},
        {"7", "Generi Loader SATA Device", sealcore::kPathSat, false, 0},
        {"7", "", sealcore::kPathNvmeStorage, false, 0},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i);
        // Each case gets its own drive (a0, a1, ...) so nothing carries over between cases.
        const std::string name = "a" + std::to_string(i++);
        auto disk = openDisk(Create(name, c.tag, c.model), c.path);
        CPrivateCMD9343 family;
        glimora::DeviceEntry entry;
        EXPECT_EQ(family.IsRightDevice(disk.handle, entry), c.accepted);
        EXPECT_EQ(entry.controllerCode, c.code);
    }
}

// Packages with one entry are sent; the drive must end up running Prepared of the clear image,
// whether the package held it clear or with a scrambled block.
TEST_F(Family9343, UpdatesWithThePreparedImage) {
    struct Case {
        const char* tag;
        const char* entryTag;
        const char* info;
        bool scrambled;
    } cases[] = {
        {"9", "TMX102", "TMX102 image SIMFW-01", false},
        {"7", "TMX343", "TMX343 image SIMFW-01", true},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string name = "u" + std::to_string(i++);
        const int number = Create(name, c.tag);
        auto disk = openDisk(number, sealcore::kPathSat);
        CPrivateCMD9343 family;
        glimora::DeviceEntry entry;
        ASSERT_TRUE(family.IsRightDevice(disk.handle, entry));
        // updateFirmware is given the handle, so the code found by IsRightDevice is copied onto
        // it.
        disk.handle.controllerCode = entry.controllerCode;
        // An odd size: the sum byte is the last, the one before it outside the sum.
        const auto plain = Image9343(c.scrambled ? 0x20801 : 20001, c.info);
        auto sent = plain;
        if (c.scrambled) {
            bytes::putLe32(sent.data() + 0x1FFF0, 0x80000001u);  // a seed with the sign bit
            // Copied after the seed is stored but before scrambling, so it holds the seed and the
            // clear block at 0x20000..0x207FF: what the drive must run once the family has
            // descrambled the block.
            auto expectedPlain = sent;
            // Only the 2048 bytes at 0x20000 are scrambled; the seed stays in clear 16 bytes
            // before the block, at 0x1FFF0.
            Scramble(0x80000001u, sent.data() + 0x20000);
            EntrySpec e;
            e.tag = c.entryTag;
            e.images = {sent};
            PackageSpec spec;
            spec.entries = {e};
            EXPECT_EQ(family.updateFirmware(disk.handle,
                                            WritePackage(Work() / (name + ".bin"), spec).wstring(),
                                            "", {}, number),
                      255);
            EXPECT_EQ(ReadFile(open(name)->folder() / "firmware.bin"), Prepared(expectedPlain));
        } else {
            EntrySpec e;
            e.tag = c.entryTag;
            e.images = {sent};
            PackageSpec spec;
            spec.entries = {e};
            std::vector<int> progress;
            EXPECT_EQ(family.updateFirmware(
                          disk.handle, WritePackage(Work() / (name + ".bin"), spec).wstring(), "",
                          [&](int, int p) { progress.push_back(p); }, number),
                      255);
            // Progress is reported in percent, first 0 and last 100.
            EXPECT_EQ(progress.front(), 0);
            EXPECT_EQ(progress.back(), 100);
            EXPECT_EQ(ReadFile(open(name)->folder() / "firmware.bin"), Prepared(plain));
        }
        // Both routes end with the version FirmwareImage wrote into the image.
        EXPECT_EQ(open(name)->info().firmwareVersion, "V2.00.00");
    }
}

// DOWNLOAD MICROCODE with offsets in the fields the ATA standard gives them:
// 8 sectors a piece in the count register (its high byte in LBA 7:0), the
// piece's offset in sectors in LBA 23:8, here past 255 sectors as well.
TEST_F(Family9343, TheMicrocodeDownloadCarriesCountAndOffsetInTheStandardFields) {
    const int number = Create("m", "9");
    CPrivateCMD9343 family;
    // accepted opens the drive on the SAT route and returns it once IsRightDevice has accepted it.
    auto disk = accepted(family, number, sealcore::kPathSat);
    EntrySpec e;
    e.tag = "TMX102";
    e.images = {Image9343(0x20801, "TMX102 image SIMFW-01")};  // 261 sectors
    PackageSpec spec;
    spec.entries = {e};
    takeLog("m");
    EXPECT_EQ(family.updateFirmware(disk.handle, WritePackage(Work() / "m.bin", spec).wstring(), "",
                                    {}, number),
              255);
    std::vector<std::string> downloads;
    for (const auto& line : takeLog("m")) {
        if (Field(line, 0) != "download") continue;
        EXPECT_EQ(Field(line, 5), "good") << line;
        downloads.push_back(Field(line, 2));
    }
    // 261 sectors in pieces of 8 make 32 full pieces, 256 sectors, and one last piece of 5: 33
    // downloads.
    ASSERT_EQ(downloads.size(), 33u);
    // Field 2 is the CDB in hex, ATA PASS-THROUGH (12): features 03 (download with offsets), count
    // 08, offset 0 in bytes 5-7, command 92.
    EXPECT_EQ(downloads[0], "a10a060308000000e0920000");
    // The second piece starts at sector 8, so 08 appears in LBA 15:8.
    EXPECT_EQ(downloads[1], "a10a060308000800e0920000");
    // Piece 31 starts at sector 248, 0xF8, still within LBA 15:8.
    EXPECT_EQ(downloads[31], "a10a06030800f800e0920000");
    // The last piece carries 5 sectors at sector 256, 0x0100, whose high byte lands in LBA 23:16.
    EXPECT_EQ(downloads[32], "a10a060305000001e0920000");
    // The drive runs the prepared and padded image, so all 261 sectors arrived whole.
    EXPECT_EQ(ReadFile(open("m")->folder() / "firmware.bin"), Prepared(e.images[0]));
}

TEST_F(Family9343, ARefusedMicrocodeDownloadIsTracedWithTheDrivesSense) {
    const int number = Create("why", "9");
    CPrivateCMD9343 family;
    auto disk = accepted(family, number, sealcore::kPathSat);
    EntrySpec e;
    e.tag = "TMX102";
    e.images = {Image9343(0x2000, "TMX102 image SIMFW-01")};
    PackageSpec spec;
    spec.entries = {e};
    drivesim::Fault fault;
    fault.kind = "download";
    // existing note aside, 3 failures cover each attempt of that download, so the update gives up.
    fault.failCount = 3;  // every try
    // The sense the simulated drive returns with each refusal, as key, code and qualifier.
    fault.sense = {0x05, 0x26, 0x00};
    ASSERT_TRUE(open("why")->addFault(fault));
    devicetest::TraceCapture capture;
    // A refused download makes the update return 5.
    EXPECT_EQ(family.updateFirmware(disk.handle, WritePackage(Work() / "w.bin", spec).wstring(), "",
                                    {}, number),
              5);
    const std::string trace = capture.text();
    // The error line must come first, then the detail line and the drive's sense after it.
    const size_t at = trace.find("Error:Update code 0 error.");
    ASSERT_NE(at, std::string::npos) << trace;
    EXPECT_NE(trace.find("Update code: ", at), std::string::npos) << trace;
    EXPECT_NE(trace.find("sense 05/26/00", at), std::string::npos) << trace;
}

TEST_F(Family9343, RefusedImagesSendNothing) {
    // One drive serves all cases; each is reopened and accepted again before its update.
    const int number = Create("r", "9");
    struct Case {
        const char* name;
        uint8_t result;
        std::function<void(EntrySpec&)> change;
    } cases[] = {
        {"image of another family", 1,
         [](EntrySpec& e) { e.images = {Image9343(20000, "TMX343 image SIMFW-01")}; }},
        {"image of another firmware", 1,
         [](EntrySpec& e) { e.images = {Image9343(20000, "TMX102 image OTHERFW1")}; }},
        {"image too short", 1, [](EntrySpec& e) { e.images = {Pattern(3000, 1)}; }},
        {"other version", 8, [](EntrySpec& e) { e.sources = {"V0.01.00"}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto disk = openDisk(number, sealcore::kPathSat);
        CPrivateCMD9343 family;
        glimora::DeviceEntry entry;
        ASSERT_TRUE(family.IsRightDevice(disk.handle, entry));
        EntrySpec e;
        e.tag = "TMX102";
        e.images = {Image9343(20000, "TMX102 image SIMFW-01")};
        // Each case changes one thing in an otherwise valid entry.
        c.change(e);
        PackageSpec spec;
        spec.entries = {e};
        takeLog("r");
        EXPECT_EQ(family.updateFirmware(disk.handle, WritePackage(Work() / "r.bin", spec).wstring(),
                                        "", {}, number),
                  c.result);
        // No DOWNLOAD MICROCODE reaches the drive in any case.
        for (const auto& line : takeLog("r")) EXPECT_NE(Field(line, 0), "download") << line;
        // The drive keeps its running version, V1.20.00.
        EXPECT_EQ(open("r")->info().firmwareVersion, "V1.20.00");
    }
}

namespace {

// A loader as the simulated controllers take it: a program ("DRVSIMLD",
// length, byte sum, code) in two segments at the start of their memory.
constexpr uint32_t kMemory = 0x20000000;

// Lays out a program: 8-byte magic, then at byte 8 the code length (size - 16), at byte 12 the
// byte sum of bytes 16..size-1, both 32-bit little-endian. For 8000 bytes the length is 7984.
std::vector<uint8_t> Program(size_t size) {
    auto p = Pattern(size, 11);
    std::memcpy(p.data(), "DRVSIMLD", 8);
    bytes::putLe32(p.data() + 8, uint32_t(size - 16));
    uint32_t sum = 0;
    // The sum is kept in 32 bits; 7984 bytes of at most 255 each stay far below its range.
    for (size_t i = 16; i < size; ++i) sum += p[i];
    bytes::putLe32(p.data() + 12, sum);
    return p;
}

// Builds a 144-byte header: a 15-byte tag without terminator, the segment count at byte 15, then
// per segment its address at 16+8i and length at 20+8i. The tag must hold 15 characters.
std::vector<uint8_t> LoaderHeader(const std::vector<std::pair<uint32_t, uint32_t>>& segments,
                                  const char* tag = "MAS09_FWTAG_V01") {
    std::vector<uint8_t> h(144, 0);
    std::memcpy(h.data(), tag, 15);
    h[15] = uint8_t(segments.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        bytes::putLe32(h.data() + 16 + 8 * i, segments[i].first);
        bytes::putLe32(h.data() + 20 + 8 * i, segments[i].second);
    }
    return h;
}

// Truncates, used to make a 100-byte header shorter than the 144 bytes expected.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// Writes bytes to p, replacing any earlier file of that name.
void Write(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The vendor blocks, their data and the counted commands a drive carried
// out, in order: "block", "data-out 87", "counted F1", ...
std::vector<std::string> MaxioSteps(const std::vector<std::string>& log) {
    // Turns a drive's log into the vendor steps only, in the order the drive carried them out.
    std::vector<std::string> steps;
    for (const auto& line : log) {
        // Commands the drive carried out only.
        if (line.size() < 5 || line.compare(line.size() - 5, 5, " good") != 0) continue;
        // Field 2 is the CDB in hex, two characters per byte; anything shorter than 12 bytes is no
        // vendor command.
        const std::string cdb = Field(line, 2);
        if (cdb.size() < 24) continue;
        const std::string op = cdb.substr(0, 2);
        auto upper = [](std::string s) {
            for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
            return s;
        };
        // ATA PASS-THROUGH (16), 32 hex characters, with command FC or FD in byte 14: a counted
        // command, named by byte 4.
        if (op == "85" && cdb.size() == 32 &&
            (cdb.substr(28, 2) == "fc" || cdb.substr(28, 2) == "fd")) {
            steps.push_back("counted " + upper(cdb.substr(8, 2)));  // features, low byte
        } else if (op == "a1" && cdb.substr(18, 2) == "88" && cdb.substr(10, 6) == "ff3412") {
            steps.push_back("block");
        } else if (op == "a1" && cdb.substr(12, 4) == "3412") {
            steps.push_back((cdb.substr(18, 2) == "86" ? "data-in " : "data-out ") +
                            upper(cdb.substr(10, 2)));
        }
    }
    return steps;
}

size_t Count(const std::vector<std::string>& steps, const std::string& step) {
    return size_t(std::count(steps.begin(), steps.end(), step));
}

}  // namespace

// Fixture for recovery: a loader in a folder of its own, a target drive with marked bytes, and a
// source whose written data is mirrored in data for comparison.
class Recovery9343 : public Family9343 {
  protected:
    // The target is twice the source, so a copy fits; kSentinel is byte 65536, the start of unit
    // 16, inside the first piece, so only a copy overwrites it.
    static constexpr uint64_t kSourceBytes = 16 << 20;  // 4096 units of 4 KiB
    static constexpr uint64_t kTargetBytes = 32 << 20;
    static constexpr uint64_t kSentinel = 16 * 4096;

    void SetUp() override {
        // Points TMPDIR at the fixture's folder, so the recovery's work folders land where
        // TempEmpty can check that every run removed them.
        setenv("TMPDIR", temp_.path().c_str(), 1);
        loaderFolder = Work() / "loader";
        std::filesystem::create_directories(loaderFolder);
        // Two segments of 5000 and 3000 bytes from the start of memory cover the 8000-byte program
        // exactly.
        WriteLoader("MASLD", LoaderHeader({{kMemory, 5000}, {kMemory + 5000, 3000}}),
                    Program(8000));

        auto t = ControllerDrive(false, "1", "SN9343TGT");
        // The family is cleared for the target.
        t.controller.family.clear();
        t.capacityBytes = kTargetBytes;
        target.physicalNumber = create("tgt", t);
        // The first three units are marked 0xEE; the damaged-loader test checks that they stay so.
        WriteAt(open("tgt")->dataImagePath(), 0, std::vector<uint8_t>(3 * 4096, 0xEE));
        // Past the partition tables: only a copy changes it.
        WriteAt(open("tgt")->dataImagePath(), kSentinel, std::vector<uint8_t>(4096, 0xEE));
        target.commandPath = sealcore::kPathAtaDirect;  // the write test settles on route 0
        // 32 MiB in 512-byte sectors: 65536.
        target.totalSectors = kTargetBytes / 512;
        target.serialNumber = "SN9343TGT";
    }
    // Restores the environment so the next test gets its own temporary folder.
    void TearDown() override { unsetenv("TMPDIR"); }

    void WriteLoader(const std::string& name, const std::vector<uint8_t>& header,
                     const std::vector<uint8_t>& code) {
        // A loader is a pair, header in name.bin and code in name_New.bin, the two files
        // ReadLoader takes.
        Write(loaderFolder / (name + ".bin"), header);
        Write(loaderFolder / (name + "_New.bin"), code);
    }

    // Units 0-17 written (so the older copies of 0-15 matter), then pieces
    // with unwritten units between them and one at the very end.
    void MakeSource(const std::string& name = "src", uint64_t bytes = kSourceBytes,
                    std::function<void(drivesim::DriveSpec&)> change = {}) {
        // The source has tag 9 and is entered with controller code 9 on the SAT route.
        auto s = ControllerDrive(false, "9", "SN9343" + name);
        s.controller.family = "f9343";
        s.capacityBytes = bytes;
        if (change) change(s);
        source.physicalNumber = create(name, s);
        source.commandPath = sealcore::kPathSat;
        source.controllerCode = 9;
        source.serialNumber = "SN9343" + name;
        // data is all zero but for the pieces written, the bytes a full recovery must put on the
        // target.
        data.assign(bytes, 0);
        // Pieces: 73728 bytes at 0 (units 0-17); 70000 at 73828 (units 18-35, with unit 18's first
        // 100 bytes left zero); 70000 at 300000 (units 73-90); 70000 ending at the capacity. Units
        // between stay unwritten.
        const uint64_t pieces[] = {0, 18 * 4096 + 100, 300000, bytes - 70000};
        for (uint64_t at : pieces) {
            // The pattern's seed is bits 8-15 of the offset, so the pieces differ.
            const auto piece = Pattern(at == 0 ? 18 * 4096 : 70000, uint8_t(at >> 8));
            std::copy(piece.begin(), piece.end(), data.begin() + long(at));
            WriteAt(open(name)->dataImagePath(), at, piece);
        }
    }

    RecoveryRequest Request(FakeSink& sink, const std::string& loader = "MASLD") {
        // Built by VerifiedRecovery from the loader folder, both entries and the sink; only the
        // loader name is replaced.
        RecoveryRequest r = VerifiedRecovery(loaderFolder, source, target, sink);
        r.loaderName = loader;
        return r;
    }
    std::vector<uint8_t> TargetBytes(size_t from, size_t n) {
        return BytesAt(open("tgt")->dataImagePath(), from, n);
    }
    bool TempEmpty() const { return std::filesystem::is_empty(temp_.path()); }
    // The source's flash holds the units that are not all zero.
    bool Mapped(size_t unit) const {
        // A unit is counted mapped when any of its 4096 bytes is nonzero, the test's model of
        // which units the flash holds.
        const auto* p = data.data() + unit * 4096;
        return std::any_of(p, p + 4096, [](uint8_t b) { return b != 0; });
    }

    TestFolder temp_;
    std::filesystem::path loaderFolder;
    std::vector<uint8_t> data;
    // Tests change fields of target and put them back before the next case.
    glimora::DeviceEntry source, target;
};

TEST_F(Recovery9343, RecoversTheSourceBitForBitFromItsMappingTables) {
    MakeSource();
    CPrivateCMD9343 family;
    FakeSink sink;
    bool sawWorkFiles = false;
    // Checks the work files once, on the first report at or past 10 percent, while the copy runs.
    sink.onPercent = [&](int percent) {
        if (percent < 10 || sawWorkFiles) return;
        // The work files live in a private folder while the copy runs.
        for (const auto& folder : std::filesystem::directory_iterator(temp_.path())) {
            struct stat st {};
            ASSERT_EQ(stat(folder.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            ASSERT_EQ(stat((folder.path() / "data_0.dat").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            // 12 bytes for each of the 4096 units: 49152.
            EXPECT_EQ(uint64_t(st.st_size), kSourceBytes / 4096 * 12);
            sawWorkFiles = true;
        }
    };
    takeLog("src");
    takeLog("tgt");
    // Through the slot, as a caller that holds the family as its base does.
    sealcore::CPrivateCmd& slots = family;
    const std::wstring folder = loaderFolder.wstring();
    // The slot takes its arguments as SlotWord and returns 1 for a completed recovery; on failure
    // the status text is printed.
    EXPECT_EQ(slots.recoverData(sealcore::SlotWord(folder.c_str()), sealcore::SlotWord(L"MASLD"),
                                sealcore::SlotWord(&source), sealcore::SlotWord(&target), 0,
                                sealcore::SlotWord(&sink)),
              1)
        << WideToAnsiString(family.getStatusText());
    // The older copies of units 0-15 (one block before, one after the newer)
    // never replace the newer ones; unwritten units stay as they were.
    EXPECT_EQ(TargetBytes(0, kSourceBytes), data);
    EXPECT_TRUE(sawWorkFiles);
    EXPECT_EQ(sink.statuses, (std::vector<std::wstring>{L"Load FWCode", L"Identify Disk..",
                                                        L"Build Meta..", L"Data Recovery.."}));
    ASSERT_FALSE(sink.percents.empty());
    EXPECT_EQ(sink.percents.back(), 100);
    EXPECT_TRUE(sink.warnings.empty());
    // isRecovering is 0 again once RecoverData has returned.
    EXPECT_EQ(family.isRecovering(), 0);
    EXPECT_TRUE(TempEmpty());

    const auto steps = MaxioSteps(takeLog("src"));
    // The loader: the boot loader, 5000 bytes in two pieces and 3000 in one,
    // then the program runs.
    auto at = std::find(steps.begin(), steps.end(), "data-out 87");
    ASSERT_NE(at, steps.end());
    // Three data-out 87 steps: the two pieces of 5000 bytes and one of 3000.
    EXPECT_EQ(Count(steps, "data-out 87"), 3u);
    EXPECT_EQ(Count(steps, "counted F0"), 1u);
    EXPECT_EQ(Count(steps, "counted F3"), 1u);
    // A block of 64 units lists its units holding data, 32 to a node
    // buffer; the blocks of older copies take one each.
    size_t mapped = 0, nodeBuffers = 2;
    // 4096 units make 64 blocks; one with 36 mapped units needs 2 buffers, one with 18 needs 1.
    // The starting 2 count the blocks of older copies.
    for (size_t block = 0; block < kSourceBytes / 4096 / 64; ++block) {
        size_t inBlock = 0;
        for (size_t unit = block * 64; unit < block * 64 + 64; ++unit)
            inBlock += Mapped(unit) ? 1 : 0;
        mapped += inBlock;
        nodeBuffers += inBlock > 32 ? 2 : 1;
    }
    EXPECT_EQ(Count(steps, "counted F1"), nodeBuffers);
    EXPECT_EQ(Count(steps, "counted F4"), 0u);  // never out of step
    // Lists of up to 10 units in groups of up to 100: out and in each.
    const size_t lists = mapped / 100 * 10 + (mapped % 100 + 9) / 10;
    // For example 250 mapped units: 2 full groups give 20 lists and the remaining 50 give 5, 25
    // lists in all and 50 F2 commands.
    EXPECT_EQ(Count(steps, "counted F2"), 2 * lists);
    // The target saw its write test and the units, nothing of the vendor's.
    for (const auto& line : takeLog("tgt")) {
        const std::string kind = Field(line, 0);
        // Only reads, writes, IDENTIFY and plain ATA reach the target.
        EXPECT_TRUE(kind == "write" || kind == "read" || kind == "identify" || kind == "ata")
            << line;
        EXPECT_TRUE(MaxioSteps({line}).empty()) << line;
    }
}

TEST_F(Recovery9343, ADamagedLoaderIsRefusedBeforeAnythingIsWritten) {
    MakeSource();
    struct Case {
        const char* name;
        std::vector<uint8_t> header;
        std::vector<uint8_t> code;
    } cases[] = {
        {"another tag", LoaderHeader({{kMemory, 8000}}, "MAS09_FWTAG_V02"), Program(8000)},
        {"no segment", LoaderHeader({}), Program(8000)},
        {"segment past the code", LoaderHeader({{kMemory, 5000}, {kMemory + 5000, 3001}}),
         Program(8000)},
        {"segment past the address space", LoaderHeader({{0xFFFFF000u, 8000}}), Program(8000)},
        {"short header", Cut(LoaderHeader({{kMemory, 8000}}), 100), Program(8000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same loader name is overwritten for each case.
        WriteLoader("bad", c.header, c.code);
        takeLog("src");
        takeLog("tgt");
        CPrivateCMD9343 family;
        FakeSink sink;
        // Each damaged header makes RecoverData return 0 with this status.
        EXPECT_EQ(family.RecoverData(Request(sink, "bad")), 0);
        EXPECT_EQ(family.getStatusText(), L"DownloadFWCode_Proc err!");
        // No command reached either drive: the header is refused before anything is sent.
        EXPECT_TRUE(takeLog("src").empty());
        EXPECT_TRUE(takeLog("tgt").empty());
        EXPECT_EQ(TargetBytes(0, 3 * 4096), std::vector<uint8_t>(3 * 4096, 0xEE));
        EXPECT_EQ(TargetBytes(kSentinel, 4096), std::vector<uint8_t>(4096, 0xEE));
        EXPECT_EQ(family.isRecovering(), 0);
        EXPECT_TRUE(TempEmpty());
    }
    // A program damaged inside its code is refused by the controller: nothing
    // runs and the mapping tables are never asked for.
    auto code = Program(8000);
    // Byte 6000 lies in the second segment, so the header still passes but the sum at byte 12 no
    // longer matches.
    code[6000] ^= 0x40;
    WriteLoader("bad", LoaderHeader({{kMemory, 5000}, {kMemory + 5000, 3000}}), code);
    takeLog("src");
    CPrivateCMD9343 family;
    FakeSink sink;
    EXPECT_EQ(family.RecoverData(Request(sink, "bad")), 0);
    EXPECT_EQ(family.getStatusText(), L"DownloadFWCode_Proc err!");
    const auto steps = MaxioSteps(takeLog("src"));
    // All three pieces are still sent, since only the controller finds the damage.
    EXPECT_EQ(Count(steps, "data-out 87"), 3u);
    for (const char* counted : {"counted F0", "counted F1", "counted F2", "counted F3"})
        EXPECT_EQ(Count(steps, counted), 0u) << counted;
    auto disk = openDisk(source.physicalNumber, sealcore::kPathSat);
    uint8_t controllerCode = 0;
    EXPECT_EQ(family.DetectLoaderState(disk.handle, controllerCode), 1);  // still the boot loader
    EXPECT_EQ(TargetBytes(kSentinel, 4096), std::vector<uint8_t>(4096, 0xEE));
    EXPECT_EQ(family.isRecovering(), 0);
    EXPECT_TRUE(TempEmpty());
}

// A target whose reads over SAT fail makes the recovery write it with direct ATA commands instead.
TEST_F(Recovery9343, ATargetThatRefusesTheSatRouteIsWrittenDirectly) {
    MakeSource();
    auto t = ControllerDrive(false, "1", "SN9343DIR");
    t.capacityBytes = kTargetBytes;
    // A new target drive replaces the fixture's, under its own serial.
    target.physicalNumber = create("direct", t);
    target.serialNumber = "SN9343DIR";
    drivesim::Fault f;
    f.kind = "read";
    f.failCount = 4;  // every try of the first read-back
    ASSERT_TRUE(open("direct")->addFault(f));
    CPrivateCMD9343 family;
    FakeSink sink;
    EXPECT_EQ(family.RecoverData(Request(sink)), 1) << WideToAnsiString(family.getStatusText());
    auto image = ReadFile(open("direct")->dataImagePath());
    // Only the first 16 MiB, the source's size, are compared.
    image.resize(kSourceBytes);
    EXPECT_EQ(image, data);
    size_t direct = 0;
    for (const auto& line : takeLog("direct")) {
        const std::string cdb = Field(line, 2);
        // ATA PASS-THROUGH (16) with command 35, WRITE DMA EXT, in byte 14 counts as a direct
        // write.
        if (cdb.size() == 32 && cdb.substr(0, 2) == "85" && cdb.substr(28, 2) == "35") ++direct;
    }
    size_t mapped = 0;
    for (size_t unit = 0; unit < kSourceBytes / 4096; ++unit) mapped += Mapped(unit) ? 1 : 0;
    EXPECT_EQ(direct, 1 + mapped);  // the write test and every unit went the direct way
}

// Each refused source or target returns 0 with its status, and leaves the target, the flag and the
// temporary folder as they were.
TEST_F(Recovery9343, RefusedSourcesAndTargetsCopyNothing) {
    struct Case {
        const char* name;
        std::function<void(drivesim::DriveSpec&)> drive;
        std::function<void()> entries;
        const wchar_t* status;
    } cases[] = {
        {"flash",
         [](drivesim::DriveSpec& s) { s.controller.sourceStatus = 17; },
         {},
         L"Flash Mask Err!"},
        {"capacity",
         [](drivesim::DriveSpec& s) { s.controller.sourceStatus = 18; },
         {},
         L"Cap Mask Err!"},
        {"code",
         [](drivesim::DriveSpec& s) { s.controller.sourceStatus = 19; },
         {},
         L"Bin Mask Err!"},
        {"unknown",
         [](drivesim::DriveSpec& s) { s.controller.sourceStatus = 3; },
         {},
         L"SrcDisk Status Unkown!"},
        {"source larger than target",
         {},
         [&] { target.totalSectors = kSourceBytes / 512 - 8; },
         L"Please make sure your SrcDisk cap  >  TagetDisk cap !"},
        {"another target", {}, [&] { target.serialNumber = "ELSE"; }, L"not the disk named"},
        {"target is the source",
         {},
         [&] { target.physicalNumber = source.physicalNumber; },
         L"is the source"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a source of its own, s0, s1, ..., built with the case's change.
        const std::string name = "s" + std::to_string(i++);
        MakeSource(name, kSourceBytes, c.drive);
        // The entry lambdas change the fixture's target, so its fields are saved here and restored
        // at the end of the case.
        const auto saved =
            std::make_tuple(target.totalSectors, target.serialNumber, target.physicalNumber);
        if (c.entries) c.entries();
        CPrivateCMD9343 family;
        FakeSink sink;
        // Source statuses 17, 18, 19 and 3 each end the recovery with the status listed beside
        // them.
        EXPECT_EQ(family.RecoverData(Request(sink)), 0);
        EXPECT_NE(family.getStatusText().find(c.status), std::wstring::npos)
            << WideToAnsiString(family.getStatusText());
        // Nothing of the source reached the target beyond its write test.
        EXPECT_EQ(TargetBytes(kSentinel, 4096), std::vector<uint8_t>(4096, 0xEE));
        EXPECT_EQ(family.isRecovering(), 0);
        EXPECT_TRUE(TempEmpty());
        std::tie(target.totalSectors, target.serialNumber, target.physicalNumber) = saved;
    }
}

TEST_F(Recovery9343, AStoppedRecoveryIsReportedAndClearsItsFlag) {
    MakeSource();
    // Stopping at 0 percent ends it on the first report; 10 and 50 stop it partway.
    for (int stopAt : {0, 10, 50}) {
        SCOPED_TRACE(stopAt);
        CPrivateCMD9343 family;
        FakeSink sink;
        sink.onPercent = [&](int percent) {
            // stopRecovery is called from within the progress callback, on the recovery's own
            // path.
            if (percent >= stopAt) family.stopRecovery();
        };
        EXPECT_EQ(family.RecoverData(Request(sink)), 0);
        EXPECT_EQ(family.getStatusText(), L"Recovery stopped.");
        // The last report never reaches 100 once stopped.
        EXPECT_NE(sink.percents.back(), 100);
        EXPECT_EQ(family.isRecovering(), 0);
        EXPECT_TRUE(TempEmpty());
    }
}

TEST_F(Recovery9343, TheSourceIsAwaitedUntilItIdentifiesOrTheRecoveryStops) {
    MakeSource();
    // Once the loader is in, the source does not answer IDENTIFY for a while.
    auto silent = [&](const std::wstring& status) {
        if (status != L"Identify Disk..") return;
        drivesim::Fault f;
        f.kind = "identify";
        // 1000 failures keep IDENTIFY unanswered until the faults are cleared.
        f.failCount = 1000;
        ASSERT_TRUE(open("src")->addFault(f));
    };
    struct Case {
        const char* name;
        bool stop;  // else the source answers again
        int result;
    } cases[] = {{"answers after two waits", false, 1}, {"stopped in the third wait", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPrivateCMD9343 family;
        FakeSink sink;
        sink.onStatus = silent;
        int waits = 0;
        // Replaces the device sleeper with one that counts waits instead of sleeping; the previous
        // one is restored after the case.
        const auto previous = sealcore::SetDeviceSleeper([&](std::chrono::milliseconds d) {
            // Only the 5-second waits count; other sleeps pass.
            if (d != std::chrono::seconds(5)) return;
            ++waits;
            // In the first case the source answers again after the second wait.
            if (waits == 2 && !c.stop) open("src")->clearFaults();
            // In the second case the stop comes during the third wait.
            if (waits == 3 && c.stop) family.stopRecovery();
        });
        EXPECT_EQ(family.RecoverData(Request(sink)), c.result)
            << WideToAnsiString(family.getStatusText());
        sealcore::SetDeviceSleeper(previous);
        // Faults are cleared so the next case starts with an answering source.
        open("src")->clearFaults();
        EXPECT_EQ(waits, c.stop ? 3 : 2);
        if (c.stop) {
            EXPECT_EQ(family.getStatusText(), L"Recovery stopped.");
        } else {
            EXPECT_EQ(TargetBytes(0, kSourceBytes), data);
        }
        EXPECT_EQ(family.isRecovering(), 0);
        EXPECT_TRUE(TempEmpty());
    }
}

TEST_F(Recovery9343, AnIncompleteMapIsWarnedOfOncePerObjectUntilARecoveryFails) {
    MakeSource("src", kSourceBytes,
               [](drivesim::DriveSpec& s) { s.controller.mapIncomplete = true; });
    CPrivateCMD9343 family;
    FakeSink sink;
    // Two completed recoveries by one object give only one warning.
    EXPECT_EQ(family.RecoverData(Request(sink)), 1);
    EXPECT_EQ(family.RecoverData(Request(sink)), 1);
    EXPECT_EQ(sink.warnings,
              (std::vector<std::wstring>{L"warning: The Recovery Data May Incomplete!"}));
    EXPECT_EQ(TargetBytes(0, kSourceBytes), data);
    target.serialNumber = "ELSE";
    // A recovery refused on the target's serial returns 0, after which the next completed one
    // warns again: 2 warnings.
    EXPECT_EQ(family.RecoverData(Request(sink)), 0);
    target.serialNumber = "SN9343TGT";
    EXPECT_EQ(family.RecoverData(Request(sink)), 1);
    EXPECT_EQ(sink.warnings.size(), 2u);
}

TEST_F(Recovery9343, LoaderDownloadNamesTheFirmwareFileOfTheConfiguration) {
    TestFolder program;
    platform::setProgramFolder(program.path());
    std::filesystem::create_directories(program.path() / "Logs");
    // The configuration maps firmware name SIMFW-01 to a file name in section FWBIN.
    std::ofstream(program.path() / "Logs" / "config.ini")
        << "[Config]\r\nDbglog=0\r\n[FWBIN]\r\nSIMFW-01=fw9343_simfw.bin\r\n";
    WriteLoader("Autodetect", LoaderHeader({{kMemory, 5000}, {kMemory + 5000, 3000}}),
                Program(8000));
    MakeSource();
    {
        CPrivateCMD9343 family;
        auto disk = openDisk(source.physicalNumber, sealcore::kPathSat);
        uint8_t code = 0;
        // Before the loader, detection returns 3 and controller code 9.
        EXPECT_EQ(family.DetectLoaderState(disk.handle, code), 3);
        EXPECT_EQ(code, 9);
    }
    CPrivateCMD9343 family;
    sealcore::CPrivateCmd& slots = family;
    const std::wstring folder = loaderFolder.wstring();
    std::wstring name = L"left over";
    // Through the slot the name is returned in a wide string, replacing what it held.
    EXPECT_EQ(slots.downloadLoader(sealcore::SlotWord(folder.c_str()), sealcore::SlotWord(&source),
                                   sealcore::SlotWord(&name), 0),
              1)
        << WideToAnsiString(family.getStatusText());
    EXPECT_EQ(name, L"fw9343_simfw.bin");
    // The entry now tells of the program running in the drive.
    EXPECT_EQ(source.model, "Maxiotek GDP");
    EXPECT_EQ(source.totalSectors, kSourceBytes / 512);
    auto disk = openDisk(source.physicalNumber, sealcore::kPathSat);
    uint8_t code = 0;
    // With the program running, detection returns 2.
    EXPECT_EQ(family.DetectLoaderState(disk.handle, code), 2);

    struct Case {
        const char* name;
        const char* firmwareName;
        const wchar_t* status;
    } cases[] = {
        {"not configured", "OTHERFW", L"Can not find  FWBIN.OTHERFW "},
        {"not a plain name", "A]B=C", L"Get SrcDisk Status!"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeSource("d" + std::to_string(i++), kSourceBytes,
                   [&](drivesim::DriveSpec& s) { s.controller.firmwareName = c.firmwareName; });
        CPrivateCMD9343 other;
        std::string file = "left over";
        // A failed download returns 0, sets the status and clears the name.
        EXPECT_EQ(other.DownloadLoader(loaderFolder, source, file), 0);
        EXPECT_EQ(other.getStatusText(), c.status);
        EXPECT_TRUE(file.empty());
    }
    // Without a source or a place for the name nothing is sent.
    CPrivateCMD9343 none;
    sealcore::CPrivateCmd& noneSlots = none;
    takeLog("src");
    // Without a source the slot returns 0 and clears the name.
    EXPECT_EQ(noneSlots.downloadLoader(sealcore::SlotWord(folder.c_str()), 0,
                                       sealcore::SlotWord(&name), 0),
              0);
    EXPECT_TRUE(name.empty());
    // Without a place for the name the slot returns 0.
    EXPECT_EQ(noneSlots.downloadLoader(sealcore::SlotWord(folder.c_str()),
                                       sealcore::SlotWord(&source), 0, 0),
              0);
    EXPECT_TRUE(takeLog("src").empty());
    // Puts the program folder back for the tests that follow.
    platform::setProgramFolder({});
}

TEST_F(Recovery9343, CountedCommandsOutOfStepAreResynchronised) {
    MakeSource();
    auto disk = openDisk(source.physicalNumber, sealcore::kPathSat);
    CPrivateCMD9343 family;
    // ReadLoader reads the header and code pair and returns nothing if they cannot be used.
    const auto loader =
        CPrivateCMD9343::ReadLoader(loaderFolder / "MASLD.bin", loaderFolder / "MASLD_New.bin");
    ASSERT_TRUE(loader);
    ASSERT_TRUE(family.LoadFwCode(disk.handle, *loader));
    std::array<uint8_t, 512> status{};
    // Each MaxioSeq keeps a counter of its own, so the second starts behind the drive's count
    // after the first has run.
    MaxioSeq first, second;
    ASSERT_TRUE(first.ReadSourceStatus(disk.handle, status.data()));
    takeLog("src");
    // The second counter starts where the drive's count no longer is.
    ASSERT_TRUE(second.ReadSourceStatus(disk.handle, status.data()));
    EXPECT_EQ(second.Counter(), 2u);
    // The first F3 finds the count out of step, F4 resynchronises, and F3 is sent again.
    EXPECT_EQ(MaxioSteps(takeLog("src")),
              (std::vector<std::string>{"counted F3", "counted F4", "counted F3"}));
    // Status bytes from 16 hold the firmware name, SIMFW-01, the name the configuration maps.
    EXPECT_EQ(UpToNul(status.data() + 16, 32), "SIMFW-01");
}
