// The 5216 and 5220 families against simulated controllers: acceptance by
// tag, updates with the image brought into the form the drive's version
// expects, and the recovery of a failing drive from its flash blocks onto a
// target drive, bit for bit, with the newest copy of every unit.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "bytes/tea.h"
#include "controller_scene.h"
#include "families/f5216/private_cmd_5216.h"
#include "family_package_builder.h"
#include "family_test_support.h"
#include "table/device_table.h"
#include "testsupport/test_folder.h"
#include "wire/text_functions.h"

using namespace glimora;
using namespace glimoratest;

namespace {

// Enciphered pads this key with four blanks to the 16-byte key it uses.
const char kImageKey[] = "TestImageKey";  // 12 characters; blank padded to 16

// A patterned image that begins with the four marker bytes.
std::vector<uint8_t> PlainImage(size_t size) {
    auto image = Pattern(size, 4);
    std::memcpy(image.data(), "CMFG", 4);
    return image;
}

// Runs the image through TEA under the test key padded with blanks to 16 bytes, so it is
// enciphered under the key set in Family5216's constructor.
std::vector<uint8_t> Enciphered(std::vector<uint8_t> image) {
    bytes::TeaKey key;
    std::memcpy(key.data(), "TestImageKey    ", 16);
    bytes::teaEncrypt(image.data(), image.size(), key);
    return image;
}

}  // namespace

class Family5216 : public ControllerScene {
  protected:
    // Both keys are set before any test body runs; TPK5216 is also the entry tag used in the test
    // of the code 12 vendor download.
    Family5216() {
        platform::keys::set("ImageKey5216", kImageKey);
        platform::keys::set("PackageTag12", "TPK5216");
    }
    int Create(const std::string& name, const std::string& tag, const std::string& version,
               const std::string& model = "Tamrin NV3 SSD 1TB", uint64_t capacity = 0) {
        auto s = ControllerDrive(true, tag, "SN5216" + name);
        s.controller.family = "f5216";
        s.firmwareVersion = version;
        s.model = model;
        if (capacity) s.capacityBytes = capacity;
        return create(name, s);
    }
    std::filesystem::path Work() const { return root().parent_path(); }
};

TEST_F(Family5216, AcceptsByTagWithItsControllerCode) {
    struct Case {
        const char* tag;
        bool accepted;
        uint8_t code;
    } cases[] = {{"10", true, 10}, {"11", true, 11}, {"12", true, 12}, {"1", false, 0}};
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string name = "a" + std::to_string(i++);
        // Tag "1" is built as a SATA drive and opened over SATA, and it is refused; every other
        // tag is an NVMe drive.
        auto s = ControllerDrive(std::string(c.tag) != "1", c.tag, "SN5216" + name);
        s.controller.family = "f5216";
        const int number = create(name, s);
        auto disk = openDisk(
            number, std::string(c.tag) == "1" ? sealcore::kPathSat : sealcore::kPathNvmeStorage);
        CPrivateCMD5216 family;
        glimora::DeviceEntry entry;
        EXPECT_EQ(family.IsRightDevice(disk.handle, entry), c.accepted);
        // The entry's code is checked only for accepted drives, where it equals the tag: 10, 11 or
        // 12.
        if (c.accepted) {
            EXPECT_EQ(entry.controllerCode, c.code);
        }
    }
    const int number = Create("b", "5220", "V1.00.00");
    auto disk = openDisk(number, sealcore::kPathNvmeStorage);
    CPrivateCMD5220 family;
    glimora::DeviceEntry entry;
    // A 5220 controller is accepted by the 5220 class and gets code 14.
    EXPECT_TRUE(family.IsRightDevice(disk.handle, entry));
    EXPECT_EQ(entry.controllerCode, 14);
}

TEST_F(Family5216, ImagesTakeTheFormTheDriveVersionExpects) {
    struct Case {
        const char* version;
        std::vector<uint8_t> sent;
        std::vector<uint8_t> running;
    } cases[] = {
        {"V1.5.0", PlainImage(12288), Enciphered(PlainImage(12288))},
        {"V1.4.0", Enciphered(PlainImage(12288)), PlainImage(12288)},
        {"V1.4.0", PlainImage(12288), PlainImage(12288)},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const std::string name = "u" + std::to_string(i++);
        const int number = Create(name, "10", c.version);
        auto disk = openDisk(number, sealcore::kPathNvmeStorage);
        CPrivateCMD5216 family;
        glimora::DeviceEntry entry;
        ASSERT_TRUE(family.IsRightDevice(disk.handle, entry));
        // The accepted code is copied into the handle so the update runs for code 10.
        disk.handle.controllerCode = entry.controllerCode;
        EntrySpec e;
        e.tag = "TQ5216";
        e.sources = {c.version};
        e.standardDownload = true;
        e.images = {c.sent};
        PackageSpec spec;
        spec.entries = {e};
        std::vector<int> progress;
        EXPECT_EQ(family.updateFirmware(
                      disk.handle, WritePackage(Work() / (name + ".bin"), spec).wstring(),
                      c.version, [&](int, int p) { progress.push_back(p); }, number),
                  255);
        EXPECT_EQ(progress, (std::vector<int>{10, 50, 80, 100}));
        powerCycle(name);  // route 2's commit activates at reset
        EXPECT_EQ(ReadFile(open(name)->folder() / "firmware.bin"), c.running);
    }
}

TEST_F(Family5216, VendorDownloadOfCode12WritesTheCodeImage) {
    const int number = Create("v", "12", "V1.5.0");
    CPrivateCMD5216 family;
    // accepted is the scene's helper; it gives the handle of a drive that the family has taken.
    auto disk = accepted(family, number, sealcore::kPathNvmeStorage);
    EntrySpec e;
    e.tag = "TPK5216";
    e.sources = {"V1.5.0"};
    e.images = {Pattern(10000, 7)};
    PackageSpec spec;
    spec.entries = {e};
    const auto pkg = WritePackage(Work() / "v.bin", spec);
    EXPECT_EQ(family.updateFirmware(disk.handle, pkg.wstring(), "V1.5.0", {}, number), 0);
    const auto code = ReadFile(open("v")->folder() / "code-0.bin");
    ASSERT_GE(code.size(), e.images[0].size());
    EXPECT_TRUE(std::equal(e.images[0].begin(), e.images[0].end(), code.begin()));

    // Refused: another flash, chips, name, or a key the image needs but lacks.
    struct Case {
        const char* name;
        uint8_t result;
        std::function<void(EntrySpec&)> change;
    } cases[] = {
        {"flash", 8, [](EntrySpec& x) { x.flashId = "98DE98927250"; }},
        {"chips", 8, [](EntrySpec& x) { x.chipTotal = 2; }},
        {"name", 8, [](EntrySpec& x) { x.name = "OTHER"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EntrySpec bad = e;
        // Each refused entry carries other bytes, so a write that got through would change
        // code-0.bin.
        bad.images = {Pattern(10000, 99)};
        c.change(bad);
        spec.entries = {bad};
        EXPECT_EQ(family.updateFirmware(disk.handle, WritePackage(Work() / "b.bin", spec).wstring(),
                                        "V1.5.0", {}, number),
                  c.result);
        const auto after = ReadFile(open("v")->folder() / "code-0.bin");
        EXPECT_EQ(after, code);
    }
}

// A vendor download whose last chunk is not whole dwords: the chunk goes with
// the zeros of its buffer, so the drive gets the whole image and the update
// never stops after part of it was sent.
TEST_F(Family5216, AVendorDownloadOfAnOddLengthSendsTheWholeImage) {
    const int number = Create("odd", "10", "V1.4.0");
    CPrivateCMD5216 family;
    auto disk = accepted(family, number, sealcore::kPathNvmeStorage);
    // 4099 bytes is 1024 whole dwords (4096 bytes) and 3 bytes over, so the last chunk holds one
    // padded dword.
    const auto image = PlainImage(4099);
    PackageSpec spec;
    spec.entries.push_back(EntrySpec{});
    spec.entries[0].tag = "TQ5216";
    spec.entries[0].sources = {"V1.4.0"};
    spec.entries[0].images = {image};
    takeLog("odd");
    EXPECT_EQ(family.updateFirmware(disk.handle, WritePackage(Work() / "odd.bin", spec).wstring(),
                                    "V1.4.0", {}, number),
              0);
    // Two downloads: 1024 dwords at 0, then one dword at dword 1024.
    std::vector<std::string> downloads;
    for (const auto& line : takeLog("odd")) {
        const std::string command = Field(line, 2);
        // Only the vendor download commands, whose command text begins with "dd", are kept; from
        // each, the text at offsets 80 and 88 and the status in field 5.
        if (command.substr(0, 2) == "dd") {
            downloads.push_back(command.substr(80, 8) + " " + command.substr(88, 8) + " " +
                                Field(line, 5));
        }
    }
    EXPECT_EQ(downloads,
              (std::vector<std::string>{"ff030000 00000000 good", "00000000 00040000 good"}));
    auto expected = image;
    // The 3 bytes over go out in one whole dword, so the drive holds the image and one zero byte:
    // 4100 bytes.
    expected.push_back(0);
    EXPECT_EQ(ReadFile(open("odd")->folder() / "firmware.partial"), expected);
}

class Recovery5216 : public Family5216 {
  protected:
    static constexpr uint64_t kSourceBytes = 16 << 20;
    static constexpr uint64_t kTargetBytes = 32 << 20;

    void SetUp() override {
        // The recovery's temporary files go into this test folder, so TempEmpty can check that
        // every one was removed; TearDown unsets TMPDIR.
        setenv("TMPDIR", temp_.path().c_str(), 1);
        auto t = ControllerDrive(false, "1", "SN5216TGT");
        // A plain SATA target with the family cleared, the same as in the 1120 recovery tests.
        t.controller.family.clear();
        t.capacityBytes = kTargetBytes;
        targetNumber = create("tgt", t);
        WriteAt(open("tgt")->dataImagePath(), 0, std::vector<uint8_t>(8192, 0xEE));
        target.physicalNumber = targetNumber;
        target.commandPath = sealcore::kPathSat;
        target.totalSectors = kTargetBytes / 512;
        target.serialNumber = "SN5216TGT";
    }
    void TearDown() override { unsetenv("TMPDIR"); }

    void MakeSource(const std::string& tag, const std::string& model) {
        // The source runs V1.5.0 and is 16 MiB; the model passed in is what the cases change.
        sourceNumber = Create("src", tag, "V1.5.0", model, kSourceBytes);
        auto drive = open("src");
        data = std::vector<uint8_t>(kSourceBytes, 0);
        for (uint64_t at :
             {uint64_t(0), uint64_t(300000), uint64_t(9000000), kSourceBytes - 70000}) {
            // The seed is the low byte of the offset shifted right by 8, so 300000 gives 147; the
            // last 70000-byte piece ends at the end of the source.
            const auto piece = Pattern(70000, uint8_t(at >> 8));
            std::copy(piece.begin(), piece.end(), data.begin() + long(at));
            WriteAt(drive->dataImagePath(), at, piece);
        }
        source.physicalNumber = sourceNumber;
        source.commandPath = sealcore::kPathNvmeStorage;
        source.model = model;
        // SN5216src is the serial Create gives the drive named src.
        source.serialNumber = "SN5216src";
    }

    RecoveryRequest Request(FakeSink& sink) {
        return VerifiedRecovery(firmware, source, target, sink);
    }
    std::vector<uint8_t> TargetBytes(size_t n) {
        return BytesAt(open("tgt")->dataImagePath(), 0, n);
    }
    bool TempEmpty() const { return std::filesystem::is_empty(temp_.path()); }

    TestFolder temp_;
    int sourceNumber = -1, targetNumber = -1;
    std::vector<uint8_t> data;
    std::filesystem::path firmware;
    glimora::DeviceEntry source, target;
};

TEST_F(Recovery5216, A5216InRecoveryModeIsRecoveredBitForBit) {
    MakeSource("10", "DEDODOV recovery");
    CPrivateCMD5216 family;
    FakeSink sink;
    EXPECT_EQ(family.RecoverData(Request(sink)), 1) << WideToAnsiString(family.getStatusText());
    // The stale first copies in the last block never replace the newer ones.
    EXPECT_EQ(TargetBytes(kSourceBytes), data);
    // This run reports only Running, with no Finish status, but still ends at 100 percent.
    EXPECT_EQ(sink.statuses, std::vector<std::wstring>{L"Running"});
    ASSERT_FALSE(sink.percents.empty());
    EXPECT_EQ(sink.percents.back(), 100);
    EXPECT_EQ(family.isRecovering(), 0);
    // The recovery must leave no file behind in the temporary folder.
    EXPECT_TRUE(TempEmpty());
}

TEST_F(Recovery5216, A5220LoadsItsRecoveryFirmwareFirst) {
    MakeSource("5220", "MN-5220 SSD");
    firmware = Work() / "rc5220.bin";
    const auto image = FirmwareImage(9000, "RC522001");
    std::ofstream(firmware, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    CPrivateCMD5220 family;
    FakeSink sink;
    // Through the slot, as a caller that holds the family as its base does.
    sealcore::CPrivateCmd& slots = family;
    const std::wstring path = firmware.wstring();
    EXPECT_EQ(slots.recoverData(sealcore::SlotWord(path.c_str()), 0, sealcore::SlotWord(&source),
                                sealcore::SlotWord(&target), 1, sealcore::SlotWord(&sink)),
              1)
        << WideToAnsiString(family.getStatusText());
    // Before the copy, the source has run the firmware from this file, whose version text is
    // RC522001.
    EXPECT_EQ(open("src")->info().firmwareVersion, "RC522001");
    EXPECT_EQ(TargetBytes(kSourceBytes), data);
    EXPECT_TRUE(TempEmpty());
}

// Both drives are taken for exclusive use: a drive whose volume is in use
// elsewhere is refused before anything is read or cleaned, and both are let
// go at the end.
TEST_F(Recovery5216, ADriveInUseElsewhereIsRefusedUntouched) {
    MakeSource("10", "DEDODOV recovery");
    struct Case {
        const char* name;
        int number;
        const wchar_t* status;
    } cases[] = {{"source", sourceNumber, L"Lock source disk"},
                 {"target", targetNumber, L"Lock target disk"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Another user holds the source or the target exclusively while RecoverData runs; holder
        // is released at the end of each case.
        auto holder = platform::openDisk(c.number);
        ASSERT_TRUE(holder);
        ASSERT_TRUE(holder.value->lockExclusive());
        takeLog("src");
        CPrivateCMD5216 family;
        FakeSink sink;
        EXPECT_EQ(family.RecoverData(Request(sink)), 0);
        EXPECT_NE(family.getStatusText().find(c.status), std::wstring::npos)
            << WideToAnsiString(family.getStatusText());
        // Refused before any vendor command reached the source, and the target keeps its 0xEE
        // bytes.
        for (const auto& line : takeLog("src")) EXPECT_NE(Field(line, 0), "nvme-vendor") << line;
        EXPECT_EQ(TargetBytes(8192), std::vector<uint8_t>(8192, 0xEE));
    }
    CPrivateCMD5216 family;
    FakeSink sink;
    EXPECT_EQ(family.RecoverData(Request(sink)), 1) << WideToAnsiString(family.getStatusText());
    EXPECT_EQ(TargetBytes(kSourceBytes), data);
    // After a successful run both drives can be locked again, so the recovery gave up its own
    // locks.
    for (int number : {sourceNumber, targetNumber}) {
        auto after = platform::openDisk(number);
        ASSERT_TRUE(after);
        EXPECT_TRUE(after.value->lockExclusive()) << number;
    }
}

TEST_F(Recovery5216, RefusalsFailuresAndStops) {
    MakeSource("10", "DEDODOV recovery");
    firmware = Work() / "rc5216.bin";
    // Only the case of a 5216 needing its firmware reaches this file; that case fails with the
    // PCIe error status.
    std::ofstream(firmware, std::ios::binary) << "DRVSIMFWRC521601";
    struct Case {
        const char* name;
        std::function<void()> change;
        const wchar_t* status;
    } cases[] = {
        {"working drive", [&] { source.model = "Tamrin NV3"; }, L"no need to recovery"},
        {"another target", [&] { target.serialNumber = "ELSE"; }, L"not the disk named"},
        {"5216 needing its firmware", [&] { source.model = "MN-5216 x"; }, L"pcie error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each change edits the source model or the target serial, so both are saved and put back
        // before the next case.
        const auto savedModel = source.model;
        const auto savedSerial = target.serialNumber;
        c.change();
        CPrivateCMD5216 family;
        FakeSink sink;
        EXPECT_EQ(family.RecoverData(Request(sink)), 0);
        EXPECT_NE(family.getStatusText().find(c.status), std::wstring::npos)
            << WideToAnsiString(family.getStatusText());
        EXPECT_EQ(TargetBytes(8192), std::vector<uint8_t>(8192, 0xEE));
        EXPECT_EQ(family.isRecovering(), 0);
        // Refusals also leave no temporary file behind.
        EXPECT_TRUE(TempEmpty());
        source.model = savedModel;
        target.serialNumber = savedSerial;
    }
    CPrivateCMD5216 family;
    FakeSink sink;
    // Stopped at the first percentage; the call returns 0 with a stopped status and leaves no
    // temporary file.
    sink.onPercent = [&](int) { family.stopRecovery(); };
    EXPECT_EQ(family.RecoverData(Request(sink)), 0);
    EXPECT_NE(family.getStatusText().find(L"stopped"), std::wstring::npos);
    EXPECT_EQ(family.isRecovering(), 0);
    EXPECT_TRUE(TempEmpty());
}
