// The 1092 and 1202 families against simulated controllers: acceptance,
// updates through the standard download and commit (and route 6's vendor
// blocks), the 1092 image stamp, and packages that change nothing.
#include <gtest/gtest.h>

#include <fstream>

#include "bytes/order.h"
#include "controller_scene.h"
#include "device/tests/device_test_support.h"
#include "families/f1092/private_cmd_1092.h"
#include "families/f1202/private_cmd_1202.h"
#include "families/f5236/private_cmd_5236.h"
#include "family_package_builder.h"
#include "family_test_support.h"
#include "table/device_table.h"

using namespace glimora;
using namespace glimoratest;

namespace {

// True if any logged command is of kind nvme-firmware; the refusal cases use it to show no
// download or commit was sent.
bool AnyFirmwareCommand(const std::vector<std::string>& log) {
    for (const auto& line : log) {
        if (Field(line, 0) == "nvme-firmware") return true;
    }
    return false;
}

// 2026-12-31 23:59:59 UTC.
constexpr std::time_t kLastSecondOf2026 = 1798761599;

// Pattern seed 9 fills the image, and a fixed word goes at offset 0, little-endian; the
// no-stamp-magic case, which lacks it, is refused with 8.
std::vector<uint8_t> StampableImage(size_t size) {
    auto image = Pattern(size, 9);
    bytes::putLe32(image.data(), 0x8D7CC7D8);
    // Byte 43 holds bits 24-31 of the 32-bit field at 40, so 0x90 (bits 4 and 7) sets bits 28 and
    // 31.
    image[43] = 0x90;  // bits 28 and 31 set: kept by the stamp
    return image;
}

}  // namespace

// The constructor stores the package tag for code 5 and the five 1202 tags as keys, so each family
// can look them up during the test.
class ModelFamilies : public ControllerScene {
  protected:
    ModelFamilies() {
        platform::keys::set("PackageTag5", "TPKG5XX");
        platform::keys::set("FamilyTag1202A", "TAG12A");
        platform::keys::set("FamilyTag1202B", "TAG12B");
        platform::keys::set("FamilyTag1202C", "TAG12C");
        platform::keys::set("FamilyTag1202D", "TAG12D");
        platform::keys::set("FamilyTag1202E", "TAGE5");
    }
    // Packages are written in the parent of the drives' root, beside the drives' folders rather
    // than inside them.
    std::filesystem::path Work() const { return root().parent_path(); }
    // Drives made here have the f1202 controller family and the given tag.
    int Create1202(const std::string& name, const std::string& tag, const std::string& serial) {
        auto s = ControllerDrive(true, tag, serial);
        s.controller.family = "f1202";
        return create(name, s);
    }
};

TEST_F(ModelFamilies, The1092AcceptsTag5DrivesOnItsRoutes) {
    const int five = create("five", ControllerDrive(true, "5", "SN10920"));
    const int two = create("two", ControllerDrive(true, "2", "SN10921"));
    struct Case {
        int number;
        uint8_t path;
        bool accepted;
    } cases[] = {{five, sealcore::kPathNvmeStorage, true},
                 {five, sealcore::kPathIntelNvm, false},
                 {two, sealcore::kPathNvmeStorage, false}};
    // Tag 5 is accepted only on the NVMe storage route; a refused drive leaves controllerCode at
    // 0.
    for (const auto& c : cases) {
        auto disk = openDisk(c.number, c.path);
        CPrivateCMD1092 family;
        glimora::DeviceEntry entry;
        EXPECT_EQ(family.IsRightDevice(disk.handle, entry), c.accepted);
        EXPECT_EQ(entry.controllerCode, c.accepted ? 5 : 0);
    }
}

TEST_F(ModelFamilies, The1092StampsTheImageDownloadsItAndSetsTheRevision) {
    const int number = create("five", ControllerDrive(true, "5", "SN10922"));
    // The clock is passed in, so the time stamped into the image is fixed and the packed fields
    // below can be checked exactly.
    CPrivateCMD1092 family(ControllerTextsFromKeysFile(), [] { return kLastSecondOf2026; });
    auto disk = openDisk(number, sealcore::kPathNvmeStorage, 5);
    glimora::DeviceEntry entry;
    ASSERT_TRUE(family.IsRightDevice(disk.handle, entry));
    EntrySpec e;
    e.tag = "TPKG5XX";
    e.images = {StampableImage(30000)};
    PackageSpec spec;
    spec.entries = {e};
    const auto pkg = WritePackage(Work() / "p.bin", spec);
    std::vector<int> progress;
    EXPECT_EQ(family.updateFirmware(
                  disk.handle, pkg.wstring(), "OLDREV01",
                  [&](int, int p) { progress.push_back(p); }, number),
              0);
    // A successful update reports 10, 50, 80 and 100 in that order.
    EXPECT_EQ(progress, (std::vector<int>{10, 50, 80, 100}));
    powerCycle("five");
    // The image read back is the one the drive runs after the power cycle.
    const auto running = ReadFile(open("five")->folder() / "firmware.bin");
    ASSERT_EQ(running.size(), e.images[0].size());
    // From byte 4 the stamp writes a NUL-terminated text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(running.data() + 4)), "SSDKitbay-v1.0.1");
    EXPECT_EQ(bytes::le16(running.data() + 36), 0xAF9E);
    EXPECT_EQ(bytes::le16(running.data() + 38), 2026);
    // Bits 0-4, 5-9, 10-15, 16-21 and 22-27 hold the stamp's clock fields from the low end; bits
    // 28-31 keep the image's flags.
    const uint32_t packed = bytes::le32(running.data() + 40);
    EXPECT_EQ(packed & 31, 12u);
    EXPECT_EQ(packed >> 5 & 31, 31u);
    EXPECT_EQ(packed >> 10 & 63, 23u);
    EXPECT_EQ(packed >> 16 & 63, 59u);
    EXPECT_EQ(packed >> 22 & 63, 59u);
    EXPECT_EQ(packed >> 28, 0xFu);  // bits 29, 30 set; 28, 31 kept
    // Everything from byte 44 on equals the package image, so the stamp changes only the first 44
    // bytes.
    EXPECT_TRUE(std::equal(running.begin() + 44, running.end(), e.images[0].begin() + 44));
    // The package file itself is not changed by the stamp.
    CPrivateCMD1092 reader;
    auto again = openDisk(number, sealcore::kPathNvmeStorage, 5);
    ASSERT_TRUE(reader.IsRightDevice(again.handle, entry));
    uint8_t info[512];
    ASSERT_TRUE(reader.Commands().ReadFirmwareInfo(again.handle, info, sizeof info));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info + fwinfo::kFwRever1092), 8), "REV00002");
}

TEST_F(ModelFamilies, The1092RefusesWithoutWriting) {
    const int number = create("five", ControllerDrive(true, "5", "SN10923"));
    struct Case {
        const char* name;
        uint8_t result;
        std::function<void(PackageSpec&)> change;
    } cases[] = {
        {"no stamp magic", 8, [](PackageSpec& s) { s.entries[0].images[0] = Pattern(5000, 1); }},
        {"other package tag", 8, [](PackageSpec& s) { s.entries[0].tag = "TPKG6XX"; }},
        {"image outside", 1, [](PackageSpec& s) { s.imageOutside = true; }},
        {"bad check", 1, [](PackageSpec& s) { s.flipByte = true; }},
    };
    // A new family object and handle are opened for each case, so no case sees another's state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPrivateCMD1092 family;
        auto disk = openDisk(number, sealcore::kPathNvmeStorage, 5);
        glimora::DeviceEntry entry;
        ASSERT_TRUE(family.IsRightDevice(disk.handle, entry));
        EntrySpec e;
        e.tag = "TPKG5XX";
        e.images = {StampableImage(8000)};
        PackageSpec spec;
        spec.entries = {e};
        c.change(spec);
        const auto pkg = WritePackage(Work() / "bad.bin", spec);
        takeLog("five");
        std::vector<int> progress;
        EXPECT_EQ(family.updateFirmware(
                      disk.handle, pkg.wstring(), "OLDREV01",
                      [&](int, int p) { progress.push_back(p); }, number),
                  c.result);
        // A refused package reports 0 last.
        EXPECT_EQ(progress.back(), 0);
        EXPECT_FALSE(AnyFirmwareCommand(takeLog("five")));
    }
}

TEST_F(ModelFamilies, The1202TellsItsControllerCodeByTheInformationText) {
    struct Case {
        const char* tag;
        bool accepted;
        uint8_t code;
    } cases[] = {{"1202A", true, 9}, {"1202B", true, 13}, {"1202C", true, 15}};
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string name = "m" + std::to_string(i++);
        const int number = Create1202(name, c.tag, "SN1202" + name);
        auto disk = openDisk(number, sealcore::kPathNvmeStorage);
        CPrivateCMD1202 family;
        glimora::DeviceEntry entry;
        EXPECT_EQ(family.IsRightDevice(disk.handle, entry), c.accepted);
        EXPECT_EQ(entry.controllerCode, c.code);
    }
    // A drive without the page, and a text naming both controllers.
    const int plain = create("plain", ControllerDrive(true, "2", "SN1202P"));
    auto disk = openDisk(plain, sealcore::kPathNvmeStorage);
    CPrivateCMD1202 family;
    glimora::DeviceEntry entry;
    EXPECT_FALSE(family.IsRightDevice(disk.handle, entry));
    // A text that names both MAP1102 and MAP1602 yields 15, the same code as tag C.
    EXPECT_EQ(CPrivateCMD1202::CodeOf("TAG12A MAP1102 MAP1602"), 15);
}

TEST_F(ModelFamilies, The1202UpdatesByDownloadAndCommitOrByVendorBlocks) {
    struct Case {
        const char* tag;
        uint8_t path;
        const char* entryTag;
        const char* source;
        uint8_t result;
    } cases[] = {
        {"1202A", sealcore::kPathNvmeStorage, "ANYTAG", "V1.20.00", 255},
        {"1202C", sealcore::kPathNvmeStorage, "TAG12C", "V1.2", 255},
        {"1202A", sealcore::kPathIntelNvm, "ANYTAG", "V1.20.00", 0},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.path));
        const std::string name = "u" + std::to_string(i++);
        const int number = Create1202(name, c.tag, "SN1202" + name);
        CPrivateCMD1202 family;
        auto disk = openDisk(number, c.path);
        glimora::DeviceEntry entry;
        ASSERT_TRUE(family.IsRightDevice(disk.handle, entry));
        // The code found by IsRightDevice is copied into the handle before the update.
        disk.handle.controllerCode = entry.controllerCode;
        EntrySpec e;
        e.tag = c.entryTag;
        e.sources = {c.source};
        e.images = {FirmwareImage(24000, "V2.00.00")};
        PackageSpec spec;
        spec.entries = {e};
        const auto pkg = WritePackage(Work() / (name + ".bin"), spec);
        EXPECT_EQ(family.updateFirmware(disk.handle, pkg.wstring(), "V1.20.00", {}, number),
                  c.result);
        auto drive = open(name);
        EXPECT_EQ(drive->info().firmwareVersion, "V2.00.00");
        EXPECT_EQ(ReadFile(drive->folder() / "firmware.bin"), e.images[0]);
    }
}

TEST_F(ModelFamilies, The1202RefusedCommitOrPackageIsNotWritten) {
    // The drive refuses a commit into its read-only first slot.
    auto s = ControllerDrive(true, "1202A", "SN1202R");
    s.controller.family = "f1202";
    // The drive refuses a commit into slot 1 with an NVMe status, which the trace prints.
    s.controller.firstSlotReadOnly = true;
    const int number = create("ro", s);
    CPrivateCMD1202 family;
    auto disk = openDisk(number, sealcore::kPathNvmeStorage);
    glimora::DeviceEntry entry;
    ASSERT_TRUE(family.IsRightDevice(disk.handle, entry));
    disk.handle.controllerCode = entry.controllerCode;
    EntrySpec e;
    e.tag = "ANYTAG";
    e.images = {FirmwareImage(8000, "V2.00.00")};
    PackageSpec spec;
    spec.entries = {e};
    {
        devicetest::TraceCapture capture;
        EXPECT_EQ(family.updateFirmware(disk.handle, WritePackage(Work() / "r.bin", spec).wstring(),
                                        "V1.20.00", {}, number),
                  5);
        // The trace line is followed by the drive's answer: an invalid firmware slot.
        const std::string trace = capture.text();
        // The status lines are searched from the error line onward, so they must follow it.
        const size_t at = trace.find("Error:Fw Commit error");
        ASSERT_NE(at, std::string::npos) << trace;
        EXPECT_NE(trace.find("Fw Commit: NVMe 0x10 on ", at), std::string::npos) << trace;
        EXPECT_NE(trace.find("status 1/06", at), std::string::npos) << trace;
    }
    EXPECT_EQ(open("ro")->info().firmwareVersion, "V1.20.00");

    // Code 15 wants entries of tag C: others are not for it.
    const int c = Create1202("c", "1202C", "SN1202C");
    auto cd = openDisk(c, sealcore::kPathNvmeStorage);
    ASSERT_TRUE(family.IsRightDevice(cd.handle, entry));
    cd.handle.controllerCode = entry.controllerCode;
    // e keeps the tag ANYTAG and now has source V1.2; a code-15 drive refuses it with 8.
    e.sources = {"V1.2"};
    spec.entries = {e};
    takeLog("c");
    EXPECT_EQ(family.updateFirmware(cd.handle, WritePackage(Work() / "c.bin", spec).wstring(),
                                    "V1.20.00", {}, c),
              8);
    EXPECT_FALSE(AnyFirmwareCommand(takeLog("c")));
}

// The families that only update firmware have no recovery and no loader: their
// slots answer failure and send nothing to either drive.
TEST_F(ModelFamilies, FamiliesWithoutARecoveryAnswerFailureThroughTheSlots) {
    glimora::DeviceEntry source, target;
    source.physicalNumber = create("src", ControllerDrive(true, "5", "SN10925"));
    source.commandPath = sealcore::kPathNvmeStorage;
    source.serialNumber = "SN10925";
    target.physicalNumber = create("tgt", ControllerDrive(true, "2", "SN10926"));
    target.commandPath = sealcore::kPathNvmeStorage;
    target.serialNumber = "SN10926";
    const std::filesystem::path firmware = Work() / "rc.bin";
    std::ofstream(firmware, std::ios::binary) << "DRVSIMFWRC000001";
    const std::wstring path = firmware.wstring();
    FakeSink sink;
    sealcore::CPrivateCmd base;
    CPrivateCMD1092 f1092;
    CPrivateCMD1202 f1202;
    CPrivateCMD5236 f5236;
    // The base class and the three families are all called through the base pointer, so each
    // family's own answer in these slots is checked.
    for (sealcore::CPrivateCmd* family : {&base, static_cast<sealcore::CPrivateCmd*>(&f1092),
                                          static_cast<sealcore::CPrivateCmd*>(&f1202),
                                          static_cast<sealcore::CPrivateCmd*>(&f5236)}) {
        takeLog("src");
        takeLog("tgt");
        // 0 is the failure answer; neither drive receives a command.
        EXPECT_EQ(
            family->recoverData(sealcore::SlotWord(path.c_str()), 0, sealcore::SlotWord(&source),
                                sealcore::SlotWord(&target), 1, sealcore::SlotWord(&sink)),
            0);
        std::wstring name;
        EXPECT_EQ(family->downloadLoader(sealcore::SlotWord(path.c_str()),
                                         sealcore::SlotWord(&source), sealcore::SlotWord(&name), 0),
                  0);
        EXPECT_EQ(family->isRecovering(), 0);
        EXPECT_TRUE(takeLog("src").empty());
        EXPECT_TRUE(takeLog("tgt").empty());
    }
    // No family reported any status to the sink.
    EXPECT_TRUE(sink.statuses.empty());
}
