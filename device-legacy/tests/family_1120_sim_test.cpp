// The 1120 family against simulated controllers of the family: acceptance,
// firmware updates on both write routes with the code images the flash then
// holds, packages that are refused without a command reaching the drive, and
// the recovery of a small drive onto a target drive.
#include <gtest/gtest.h>

#include <fstream>

#include "controller_scene.h"
#include "families/f1120/private_cmd_1120.h"
#include "family_package_builder.h"
#include "family_test_support.h"
#include "table/device_table.h"
#include "wire/text_functions.h"

using namespace glimora;
using namespace glimoratest;

namespace {

// True when part is a prefix of whole, so a code file that holds more bytes after the image still
// matches; an empty part always matches, and a whole shorter than part never does.
bool StartsWith(const std::vector<uint8_t>& whole, const std::vector<uint8_t>& part) {
    return whole.size() >= part.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Joins field 0 of each log line with a trailing comma, so lines of kinds read then nvme-vendor
// give "read,nvme-vendor,"; the tests compare these strings to check the order of commands.
std::string Kinds(const std::vector<std::string>& log) {
    std::string out;
    for (const auto& line : log) out += Field(line, 0) + ",";
    return out;
}

}  // namespace

class Family1120 : public ControllerScene {
  protected:
    // Marks the simulated controller as one of the f1120 family; the other drive settings come
    // from ControllerDrive unchanged.
    drivesim::DriveSpec Spec(bool nvme, const std::string& tag, const std::string& serial) {
        auto s = ControllerDrive(nvme, tag, serial);
        s.controller.family = "f1120";
        return s;
    }
    // Packages and firmware files go in the parent of the scene root, beside the drive folders and
    // not inside them.
    std::filesystem::path Work() const { return root().parent_path(); }

    // Only the tag is set; every other entry field keeps its EntrySpec default, and each test
    // changes only what it checks.
    EntrySpec Entry(const std::string& tag) {
        EntrySpec e;
        e.tag = tag;
        return e;
    }

    // Accepts the drive as the drive selection does and answers its handle.
    OpenDisk Accept(int number, uint8_t path, uint8_t expectedCode, CPrivateCMD1120& family) {
        auto disk = openDisk(number, path);
        glimora::DeviceEntry entry;
        uint8_t code = 0;
        // Fails the test, but still returns the handle, if the drive is refused or reports another
        // code.
        EXPECT_TRUE(family.IsRightDevice(disk.handle, entry, code));
        EXPECT_EQ(code, expectedCode);
        // The handle carries the code the acceptance reported, so the update calls made on it
        // later see the same controller code.
        disk.handle.controllerCode = code;
        return disk;
    }
};

TEST_F(Family1120, AcceptsItsControllersByRouteAndTag) {
    struct Case {
        bool nvme;
        const char* tag;
        uint8_t path;
        bool accepted;
        uint8_t code;
    } cases[] = {
        {false, "1", sealcore::kPathSat, true, 1},
        {true, "2", sealcore::kPathNvmeStorage, true, 2},
        {true, "6", sealcore::kPathNvmeStorage, true, 6},
        {true, "5", sealcore::kPathNvmeStorage, false, 0},
        {false, "2", sealcore::kPathSat, false, 0},
    };
    // The name takes i before the increment and the serial after it, so case 0 is drive d0 with
    // serial SN112001, and every drive has its own name and serial.
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i);
        const std::string name = "d" + std::to_string(i++);
        const int number = create(name, Spec(c.nvme, c.tag, "SN11200" + std::to_string(i)));
        auto disk = openDisk(number, c.path);
        CPrivateCMD1120 family;
        glimora::DeviceEntry entry;
        uint8_t code = 0;
        // A refused drive leaves the code at 0, which the refused cases expect.
        EXPECT_EQ(family.IsRightDevice(disk.handle, entry, code), c.accepted);
        EXPECT_EQ(code, c.code);
    }
    // A SATA drive without the firmware-mode text is not one of the family.
    auto generic = ControllerDrive(false, "1", "SN1120X");
    const int number = create("plain", generic);
    auto disk = openDisk(number, sealcore::kPathSat);
    CPrivateCMD1120 family;
    glimora::DeviceEntry entry;
    uint8_t code = 0;
    EXPECT_FALSE(family.IsRightDevice(disk.handle, entry, code));
}

TEST_F(Family1120, StandardDownloadRouteRunsTheNewFirmwareAndStampsIt) {
    const int number = create("nv", Spec(true, "2", "SN1120A"));
    CPrivateCMD1120 family;
    auto disk = Accept(number, sealcore::kPathNvmeStorage, 2, family);
    EntrySpec e = Entry("TNVME2");
    e.standardDownload = true;
    // A single image whose version text is V2.00.00; after the reset the drive must report that
    // version and hold exactly these bytes.
    e.images = {FirmwareImage(20000, "V2.00.00")};
    PackageSpec spec;
    spec.entries = {e};
    const auto pkg = WritePackage(Work() / "a.bin", spec);
    std::vector<int> progress;
    // Drains the log of the acceptance reads, so the log taken after the reset holds only the
    // update's commands.
    takeLog("nv");
    const uint8_t r = family.updateFirmware(
        disk.handle, pkg.wstring(), "V1.20.00", [&](int, int p) { progress.push_back(p); }, number);
    EXPECT_EQ(r, 0);
    // The update reports these six percentages in this order; no others are reported.
    EXPECT_EQ(progress, (std::vector<int>{10, 20, 30, 40, 80, 100}));
    // The commit activates at the next reset.
    powerCycle("nv");
    auto drive = open("nv");
    EXPECT_EQ(drive->info().firmwareVersion, "V2.00.00");
    EXPECT_EQ(ReadFile(drive->folder() / "firmware.bin"), e.images[0]);
    // Information, flash ID and parameters, the download and commit, the
    // update status, then the stamp: authorise (information read, key sent,
    // information read), read, set, read back.
    EXPECT_EQ(Kinds(takeLog("nv")),
              "read,nvme-vendor,read,nvme-vendor,nvme-vendor,read,nvme-vendor,nvme-vendor,"
              "nvme-identify,nvme-firmware,nvme-firmware,nvme-vendor,nvme-vendor,"
              "nvme-vendor,nvme-vendor,nvme-vendor,nvme-vendor,nvme-vendor,nvme-vendor,");
    // A fresh family object accepts the reset drive again, so the firmware information is read
    // from the drive and not from anything the first object kept.
    CPrivateCMD1120 again;
    auto reopened = Accept(number, sealcore::kPathNvmeStorage, 2, again);
    uint8_t info[512];
    ASSERT_TRUE(again.Commands().ReadFirmwareInfo(reopened.handle, info, sizeof info));
    // Reads 8 bytes at the 1120 revision offset of the 512-byte information block; the update's
    // stamp must have left this text there.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info + fwinfo::kFwRever1120), 8), "REV00002");
}

TEST_F(Family1120, VendorRouteWritesEveryImageInDescendingTypes) {
    struct Case {
        bool nvme;
        const char* tag;
        const char* entryTag;
        uint8_t path;
        uint8_t code;
        const char* version;
    } cases[] = {
        {true, "2", "TNVME2", sealcore::kPathNvmeStorage, 2, "V1.20.00"},
        {false, "1", "TSATA1", sealcore::kPathSat, 1, "V4.20.00"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string name = "v" + std::to_string(i++);
        auto s = Spec(c.nvme, c.tag, "SN1120B" + std::to_string(i));
        // The running version is set to the entry's only source version, so the package entry
        // matches this drive.
        s.firmwareVersion = c.version;
        const int number = create(name, s);
        CPrivateCMD1120 family;
        auto disk = Accept(number, c.path, c.code, family);
        EntrySpec e = Entry(c.entryTag);
        e.sources = {c.version};
        // Three images of different sizes and seeds, so a file that holds the wrong image cannot
        // pass the prefix check.
        e.images = {Pattern(70000, 1), Pattern(40000, 2), Pattern(3000, 3)};
        PackageSpec spec;
        spec.entries = {e};
        const auto pkg = WritePackage(Work() / (name + ".bin"), spec);
        EXPECT_EQ(family.updateFirmware(disk.handle, pkg.wstring(), "OLDREV01", {}, number), 0);
        auto drive = open(name);
        // Sub-type 1 holds image 0, sub-type 0 image 1, sub-type 2 the serial-flash code.
        EXPECT_TRUE(StartsWith(ReadFile(drive->folder() / "code-1.bin"), e.images[0]));
        EXPECT_TRUE(StartsWith(ReadFile(drive->folder() / "code-0.bin"), e.images[1]));
        EXPECT_TRUE(StartsWith(ReadFile(drive->folder() / "code-2.bin"), e.images[2]));
        uint8_t info[512];
        ASSERT_TRUE(family.Commands().ReadFirmwareInfo(disk.handle, info, sizeof info));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(info + fwinfo::kFwRever1120), 8), "REV00002");
    }
}

TEST_F(Family1120, RefusedPackagesChangeNothing) {
    const int number = create("nv", Spec(true, "2", "SN1120C"));
    EntrySpec good = Entry("TNVME2");
    // The middle image is empty, so a good package here has only the first and third images to
    // write.
    good.images = {Pattern(9000, 1), {}, Pattern(1000, 3)};
    struct Case {
        const char* name;
        uint8_t result;
        std::function<void(PackageSpec&)> change;
    } cases[] = {
        {"magic", 1, [](PackageSpec& s) { s.wrongMagic = true; }},
        {"size", 1, [](PackageSpec& s) { s.wrongSize = true; }},
        {"check", 1, [](PackageSpec& s) { s.flipByte = true; }},
        {"image outside", 1, [](PackageSpec& s) { s.imageOutside = true; }},
        {"entries beyond the file", 1, [](PackageSpec& s) { s.declaredEntries = 40; }},
        {"no version", 8, [](PackageSpec& s) { s.entries[0].sources = {"V9.99.99"}; }},
        {"other flash", 8, [](PackageSpec& s) { s.entries[0].flashId = "98DE98927250"; }},
        {"other chips", 8, [](PackageSpec& s) { s.entries[0].chipTotal = 8; }},
        {"other name", 8, [](PackageSpec& s) { s.entries[0].name = "OTHERFW"; }},
        {"other tag", 8, [](PackageSpec& s) { s.entries[0].tag = "TNVME6-8"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPrivateCMD1120 family;
        // A fresh family object and acceptance for each case, so no state is carried from the case
        // before.
        auto disk = Accept(number, sealcore::kPathNvmeStorage, 2, family);
        PackageSpec spec;
        spec.entries = {good};
        // Each case starts from the good package and changes exactly one thing.
        c.change(spec);
        const auto pkg = WritePackage(Work() / "bad.bin", spec);
        takeLog("nv");
        EXPECT_EQ(family.updateFirmware(disk.handle, pkg.wstring(), "V1.20.00", {}, number),
                  c.result);
        // Nothing but reads reached the drive.
        for (const auto& line : takeLog("nv")) {
            EXPECT_EQ(line.find("nvme-firmware"), std::string::npos) << line;
        }
        // Neither code file may exist afterwards; the drive was created here with none, and no
        // earlier case may have written one.
        EXPECT_FALSE(std::filesystem::exists(open("nv")->folder() / "code-1.bin"));
        EXPECT_FALSE(std::filesystem::exists(open("nv")->folder() / "code-2.bin"));
    }
    CPrivateCMD1120 family;
    auto disk = Accept(number, sealcore::kPathNvmeStorage, 2, family);
    takeLog("nv");
    EXPECT_EQ(family.updateFirmware(disk.handle, (Work() / "missing.bin").wstring(), "V1.20.00", {},
                                    number),
              2);
    // A missing package is refused before any command at all, not even a read.
    EXPECT_TRUE(takeLog("nv").empty());
    // With the match flag the flash ID alone decides: other chip totals pass.
    PackageSpec matched;
    matched.matchByFlashId = true;
    matched.entries = {good};
    // This chip total alone gives 8 in the case of other chips; with the match flag set the same
    // entry must be accepted.
    matched.entries[0].chipTotal = 8;
    matched.entries[0].haveSpi = 1;
    const auto pkg = WritePackage(Work() / "match.bin", matched);
    EXPECT_EQ(family.updateFirmware(disk.handle, pkg.wstring(), "V1.20.00", {}, number), 0);
    EXPECT_TRUE(StartsWith(ReadFile(open("nv")->folder() / "code-1.bin"), good.images[0]));
}

class Recovery1120 : public Family1120 {
  protected:
    // 16 MiB of source and 32 MiB of target, so the target has room for the whole source with 16
    // MiB to spare.
    static constexpr uint64_t kSourceBytes = 16 << 20;
    static constexpr uint64_t kTargetBytes = 32 << 20;

    void SetUp() override {
        // A SATA source: its download activates the recovery firmware at once.
        auto s = Spec(false, "1", "SN1120SRC");
        s.capacityBytes = kSourceBytes;
        sourceNumber = create("src", s);
        auto t = ControllerDrive(false, "1", "SN1120TGT");
        // Clearing the family makes the target a plain SATA drive that the family does not take as
        // one of its controllers.
        t.controller.family.clear();
        t.capacityBytes = kTargetBytes;
        targetNumber = create("tgt", t);
        // Data in a few places, zeros between them.
        auto drive = open("src");
        data = std::vector<uint8_t>(kSourceBytes, 0);
        for (uint64_t at :
             {uint64_t(0), uint64_t(300000), uint64_t(9000000), kSourceBytes - 100000}) {
            // The seed is the low byte of the offset: 300000 gives 224, 9000000 gives 64, and the
            // last piece starts at 16677216 and ends exactly at the end of the source.
            const auto piece = Pattern(100000, uint8_t(at));
            // The expected copy is kept in memory beside the drive image; the 100000-byte pieces
            // never overlap.
            std::copy(piece.begin(), piece.end(), data.begin() + long(at));
            WriteAt(drive->dataImagePath(), at, piece);
        }
        // The target holds old bytes the recovery must replace.
        WriteAt(open("tgt")->dataImagePath(), 0, std::vector<uint8_t>(8192, 0xEE));
        firmware = Work() / "rc.bin";
        const auto image = FirmwareImage(12000, "RC000001");
        std::ofstream(firmware, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        // The source uses the SATA path with code 1, the code a SATA drive of tag 1 is accepted
        // with.
        source.physicalNumber = sourceNumber;
        source.commandPath = sealcore::kPathSat;
        source.controllerCode = 1;
        source.serialNumber = "SN1120SRC";
        target.physicalNumber = targetNumber;
        target.commandPath = sealcore::kPathSat;
        // 32 MiB over 512-byte sectors gives 65536 sectors.
        target.totalSectors = kTargetBytes / 512;
        target.serialNumber = "SN1120TGT";
    }

    RecoveryRequest Request(FakeSink& sink) {
        return VerifiedRecovery(firmware, source, target, sink);
    }
    std::vector<uint8_t> TargetBytes(size_t n) {
        // The first n bytes of the target's data image, read from the file that backs it.
        return BytesAt(open("tgt")->dataImagePath(), 0, n);
    }

    int sourceNumber = -1, targetNumber = -1;
    std::vector<uint8_t> data;
    std::filesystem::path firmware;
    glimora::DeviceEntry source, target;
};

TEST_F(Recovery1120, CopiesTheSourceOntoTheTargetBitForBit) {
    CPrivateCMD1120 family;
    FakeSink sink;
    // Through the slot, as a caller that holds the family as its base does.
    sealcore::CPrivateCmd& slots = family;
    const std::wstring path = firmware.wstring();
    EXPECT_EQ(slots.recoverData(sealcore::SlotWord(path.c_str()), 0, sealcore::SlotWord(&source),
                                sealcore::SlotWord(&target), 1, sealcore::SlotWord(&sink)),
              1)
        << WideToAnsiString(family.getStatusText());
    // The whole 16 MiB must match, including the zero gaps between the pieces, so the target's old
    // 0xEE bytes must be replaced as well.
    EXPECT_EQ(TargetBytes(kSourceBytes), data);
    EXPECT_EQ(open("src")->info().firmwareVersion, "RC000001");
    ASSERT_FALSE(sink.percents.empty());
    EXPECT_EQ(sink.percents.back(), 100);
    // A run that succeeds reports exactly two statuses, and leaves no recovery running and no
    // status text.
    EXPECT_EQ(sink.statuses, (std::vector<std::wstring>{L"Running", L"Finish"}));
    EXPECT_EQ(family.isRecovering(), 0);
    EXPECT_TRUE(family.getStatusText().empty());
}

TEST_F(Recovery1120, FailuresAndStopsAreReportedAndLeaveTheTargetAlone) {
    // Declared outside the cases so the lock taken in the case of a target in use lasts until
    // RecoverData runs; it is released at the end of each case.
    std::unique_ptr<platform::StorageDevice> holder;  // another user of the target's volume
    struct Case {
        const char* name;
        std::function<void(RecoveryRequest&, glimora::DeviceEntry&)> change;
        const wchar_t* status;
        bool targetUntouched;
    } cases[] = {
        {"another serial",
         [](RecoveryRequest&, glimora::DeviceEntry& t) { t.serialNumber = "SOMEONE"; },
         L"is not the disk named", true},
        {"same disk", [](RecoveryRequest& r, glimora::DeviceEntry&) { r.target = r.source; },
         L"is the source disk", true},
        {"small target", [](RecoveryRequest&, glimora::DeviceEntry& t) { t.totalSectors = 100; },
         L"bigger then Target", true},
        {"no firmware",
         [](RecoveryRequest& r, glimora::DeviceEntry&) { r.firmwareFile = "/nonexistent"; },
         L"Open file", true},
        // The messages carry the real error: a folder is no file (EISDIR),
        // an empty file has no data (ENODATA), a refused write its sense.
        {"firmware is a folder",
         [this](RecoveryRequest& r, glimora::DeviceEntry&) { r.firmwareFile = Work(); },
         L"errcode=21", true},
        {"empty firmware",
         [this](RecoveryRequest& r, glimora::DeviceEntry&) {
             r.firmwareFile = Work() / "empty.bin";
             std::ofstream(r.firmwareFile);
         },
         L"errcode=61", true},
        {"target refuses a write",
         [this](RecoveryRequest& r, glimora::DeviceEntry&) {
             // From the second chunk on, every try of the write (the first
             // chunk and the cleaning went through).
             static_cast<FakeSink*>(r.sink)->onPercent = [this](int) {
                 drivesim::Fault f;
                 f.kind = "write";
                 f.failCount = 4;
                 f.sense = {0x03, 0x0C, 0x00};
                 if (open("tgt")->faults().empty()) open("tgt")->addFault(f);
             };
         },
         L"Write Target disk(LBA=128) error, errcode=199680.", false},
        {"target in use",
         [&](RecoveryRequest&, glimora::DeviceEntry& t) {
             auto held = platform::openDisk(t.physicalNumber);
             ASSERT_TRUE(held && held.value->lockExclusive());
             holder = std::move(held.value);
         },
         L"Lock target disk", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the target's first 8192 bytes set to 0xEE again, as SetUp left
        // them.
        WriteAt(open("tgt")->dataImagePath(), 0, std::vector<uint8_t>(8192, 0xEE));
        glimora::DeviceEntry saved;
        saved.physicalNumber = target.physicalNumber;
        saved.commandPath = target.commandPath;
        saved.totalSectors = target.totalSectors;
        saved.serialNumber = target.serialNumber;
        CPrivateCMD1120 family;
        FakeSink sink;
        RecoveryRequest r = Request(sink);
        // The change edits either the request or the fixture's target; only the target's sector
        // total and serial are put back after the case.
        c.change(r, target);
        // RecoverData answers 0 for every refusal and failure here.
        EXPECT_EQ(family.RecoverData(r), 0);
        EXPECT_NE(family.getStatusText().find(c.status), std::wstring::npos)
            << WideToAnsiString(family.getStatusText());
        EXPECT_EQ(family.isRecovering(), 0);
        if (c.targetUntouched) {
            EXPECT_EQ(TargetBytes(8192), std::vector<uint8_t>(8192, 0xEE));
        }
        target.totalSectors = saved.totalSectors;
        target.serialNumber = saved.serialNumber;
        holder.reset();
    }
    // Stopped from the sink at the first percentage: reported as stopped.
    CPrivateCMD1120 family;
    FakeSink sink;
    // Stops the recovery from inside the first percentage callback; exactly one percentage is then
    // recorded before the call returns 0.
    sink.onPercent = [&](int) { family.stopRecovery(); };
    EXPECT_EQ(family.RecoverData(Request(sink)), 0);
    EXPECT_NE(family.getStatusText().find(L"stopped"), std::wstring::npos);
    EXPECT_EQ(sink.percents.size(), 1u);
    EXPECT_EQ(family.isRecovering(), 0);
}
