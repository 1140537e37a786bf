// Every family's firmware update, step by step. A scene runs the update once
// to its end, then again with the drive pulled after each of its commands
// (at each end of a stretch of alike commands), and holds what each run did
// (its result, progress, pauses, trace lines, the commands and the drive's
// answers) against the transcript kept in update-transcripts/: every failure
// path of every step answers as it was kept. A change that means to alter an
// update records the transcripts again (GLIMORA_RECORD_TRANSCRIPTS=1) and
// shows their difference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "bytes/order.h"
#include "controller_scene.h"
#include "device/tests/device_test_support.h"
#include "families/f1092/private_cmd_1092.h"
#include "families/f1120/private_cmd_1120.h"
#include "families/f1202/private_cmd_1202.h"
#include "families/f5216/private_cmd_5216.h"
#include "families/f5236/private_cmd_5236.h"
#include "families/f9343/private_cmd_9343.h"
#include "family_package_builder.h"
#include "family_test_support.h"
#include "platform/paths.h"
#include "table/device_table.h"
#include "testsupport/test_folder.h"

using namespace glimora;
using namespace glimoratest;

namespace updatesweep {

// 2026-12-31 23:59:59 UTC, the 1092 family's stamp time.
constexpr std::time_t kStampTime = 1798761599;

// The family object that accepted the drive (the handle then carries its code).
using Accept =
    std::function<std::unique_ptr<sealcore::CPrivateCmd>(sealcore::DriveHandle&, DeviceEntry&)>;

// Asks the family whether it drives this handle. The entry's controller code is copied onto the
// handle only on acceptance, so a refused drive leaves the handle as it was.
template <class Family>
std::unique_ptr<sealcore::CPrivateCmd> Accepted(std::unique_ptr<Family> family,
                                                sealcore::DriveHandle& drive, DeviceEntry& entry) {
    if (!family->IsRightDevice(drive, entry)) return nullptr;
    drive.controllerCode = entry.controllerCode;
    return family;
}

// Builds a fresh family object on each call, so every run of a scene starts with an object that
// has seen no earlier drive.
template <class Family>
Accept Accepting() {
    return [](sealcore::DriveHandle& drive, DeviceEntry& entry) {
        return Accepted(std::make_unique<Family>(), drive, entry);
    };
}

// The 1120 family reports the code through an out parameter instead of filling the entry, so both
// the entry and the handle are set from it here.
Accept Accepting1120() {
    return [](sealcore::DriveHandle& drive,
              DeviceEntry& entry) -> std::unique_ptr<sealcore::CPrivateCmd> {
        auto family = std::make_unique<CPrivateCMD1120>();
        uint8_t code = 0;
        if (!family->IsRightDevice(drive, entry, code)) return nullptr;
        drive.controllerCode = entry.controllerCode = code;
        return family;
    };
}

// The 1092 family gets the controller texts from the keys file and a clock fixed at kStampTime.
// Any stamp it writes therefore comes out the same in every run and transcript.
Accept Accepting1092() {
    return [](sealcore::DriveHandle& drive, DeviceEntry& entry) {
        return Accepted(std::make_unique<CPrivateCMD1092>(ControllerTextsFromKeysFile(),
                                                          [] { return kStampTime; }),
                        drive, entry);
    };
}

// Package writes an enciphered package built from the scene's spec. Plain writes the scene's plain
// bytes as they are. Missing writes nothing, so the update gets a path to no file.
enum class File { Package, Missing, Plain };

// Holds everything one transcript depends on: the simulated drive, the route it is opened on, the
// family that must accept it, the file handed to the update, and the version the caller claims.
struct Scene {
    Scene() = default;
    Scene(std::string name, drivesim::DriveSpec drive, uint8_t path, Accept accept,
          PackageSpec package, std::string callerVersion = "V1.20.00", File file = File::Package)
        : name(std::move(name)),
          drive(std::move(drive)),
          path(path),
          accept(std::move(accept)),
          package(std::move(package)),
          callerVersion(std::move(callerVersion)),
          file(file) {}

    std::string name;  // also the transcript's file name
    drivesim::DriveSpec drive;
    uint8_t path = 0;
    Accept accept;
    PackageSpec package;
    // The version text passed to updateFirmware. The two 1092-code5 scenes differ only here,
    // passing OLDREV01 or REV00002 against the entry's default fwRever of REV00002.
    std::string callerVersion = "V1.20.00";
    File file = File::Package;
    std::vector<uint8_t> plain;  // the file of File::Plain
    // Keys settings the update finds changed after the drive was accepted.
    std::vector<std::pair<std::string, std::string>> keys;
};

// A controller drive with serial SNSWEEP whose family and reported firmware version are
// overridden; the tag argument goes to ControllerDrive.
drivesim::DriveSpec Drive(const char* family, bool nvme, const std::string& tag,
                          const std::string& version = "V1.20.00") {
    auto s = ControllerDrive(nvme, tag, "SNSWEEP");
    s.controller.family = family;
    s.firmwareVersion = version;
    return s;
}

drivesim::DriveSpec Bridged(drivesim::DriveSpec s, const char* bridge) {
    s.nvmeBridge = bridge;
    return s;
}

// Switches the drive from activating without a reset to needing one, which the with-reset scenes
// run through.
drivesim::DriveSpec WithReset(drivesim::DriveSpec s) {
    s.controller.activateWithoutReset = false;
    return s;
}

// Sets only the tag, the images, the download kind and a single source version; name, versions and
// flash ID keep EntrySpec's defaults.
EntrySpec Entry(const std::string& tag, std::vector<std::vector<uint8_t>> images,
                bool standard = false, const std::string& source = "V1.20.00") {
    EntrySpec e;
    e.tag = tag;
    e.images = std::move(images);
    e.standardDownload = standard;
    e.sources = {source};
    return e;
}

PackageSpec Package(EntrySpec entry) {
    PackageSpec p;
    p.entries = {std::move(entry)};
    return p;
}

// The pattern seeded with 9, with a fixed 32-bit value in its first four bytes. The no-stamp-magic
// scene uses a pattern without that value.
std::vector<uint8_t> StampableImage(size_t size) {
    auto image = Pattern(size, 9);
    bytes::putLe32(image.data(), 0x8D7CC7D8);
    return image;
}

// Zeroes 64 bytes at the info offset before copying, so info must be at most 64 bytes and is
// zero-ended when shorter. The code8 scene uses offset 4816 instead of 5392.
std::vector<uint8_t> Image9343(size_t size, const std::string& info, size_t at = 5392) {
    auto image = FirmwareImage(size, "V2.00.00");
    std::memset(image.data() + at, 0, 64);
    std::memcpy(image.data() + at, info.data(), info.size());
    return image;
}

// FirmwareImage with its first four bytes replaced by CMFG, which overwrites half of the DRVSIMFW
// marker.
std::vector<uint8_t> PlainImage5216(size_t size) {
    auto image = FirmwareImage(size, "V2.00.00");
    std::memcpy(image.data(), "CMFG", 4);
    return image;
}

// Each 1120 drive tag runs with a standard-download entry and a vendor entry, and the entry's
// source version follows the drive's version. 1120-no-entry gives V9.99.99, which no drive here
// reports.
std::vector<Scene> Scenes1120() {
    const auto image0 = FirmwareImage(20000, "V2.00.00");
    const std::vector<std::vector<uint8_t>> three = {image0, Pattern(40000, 2), Pattern(3000, 3)};
    const auto f1120 = Accepting1120();
    const auto named = Drive("f1120", false, "1", "V4.20.00");
    const auto svn = Drive("f1120", true, "6", "V1SVN600");
    const auto tag2 = Drive("f1120", true, "2");
    const auto tag6 = Drive("f1120", true, "6");
    std::vector<Scene> s = {
        {"1120-code2-standard", tag2, sealcore::kPathNvmeStorage, f1120,
         Package(Entry("TNVME2", three, true))},
        {"1120-code2-vendor", tag2, sealcore::kPathNvmeStorage, f1120,
         Package(Entry("TNVME2", three))},
        {"1120-code2-vendor-route6", tag2, sealcore::kPathIntelNvm, f1120,
         Package(Entry("TNVME2", three, true))},
        {"1120-code6-standard", tag6, sealcore::kPathNvmeStorage, f1120,
         Package(Entry("TNVME6-8", three, true))},
        {"1120-code6-svn-standard", svn, sealcore::kPathNvmeStorage, f1120,
         Package(Entry("TNVME6-8", three, true, "V1SVN600"))},
        {"1120-code6-vendor", tag6, sealcore::kPathNvmeStorage, f1120,
         Package(Entry("TNVME6-8", three))},
        {"1120-code6-svn-vendor", svn, sealcore::kPathNvmeStorage, f1120,
         Package(Entry("TNVME6-8", three, false, "V1SVN600"))},
        {"1120-code1-named-vendor", named, sealcore::kPathSat, f1120,
         Package(Entry("TSATA1", three, false, "V4.20.00"))},
        {"1120-code1-named-standard", named, sealcore::kPathSat, f1120,
         Package(Entry("TSATA1", {image0}, true, "V4.20.00"))},
        {"1120-code1-private-data", Drive("f1120", false, "1"), sealcore::kPathSat, f1120,
         Package(Entry("TSATA1", three, true))},
        {"1120-no-entry", tag2, sealcore::kPathNvmeStorage, f1120,
         Package(Entry("TNVME2", three, true, "V9.99.99"))},
        {"1120-code2-match-flag", tag2, sealcore::kPathNvmeStorage, f1120,
         [&] {
             // The same entry as code2-vendor, but the header asks for a match by flash ID, and
             // the entry declares eight chips with SPI.
             auto p = Package(Entry("TNVME2", three));
             p.matchByFlashId = true;
             p.entries[0].chipTotal = 8;
             p.entries[0].haveSpi = 1;
             return p;
         }()},
        {"1120-missing-package",
         tag2,
         sealcore::kPathNvmeStorage,
         f1120,
         {},
         "V1.20.00",
         File::Missing},
    };
    return s;
}

// The 1092 scenes share one drive and differ in caller version, image content or header magic. The
// 1202 scenes pair drive tags 1202A to 1202C with entries.
std::vector<Scene> Scenes1092And1202() {
    std::vector<Scene> s;
    const auto f1092 = Accepting1092();
    const auto five = Drive("generic", true, "5");
    s.push_back({"1092-code5", five, sealcore::kPathNvmeStorage, f1092,
                 Package(Entry("TPKG5XX", {StampableImage(30000)})), "OLDREV01"});
    s.push_back({"1092-code5-same-revision", five, sealcore::kPathNvmeStorage, f1092,
                 Package(Entry("TPKG5XX", {StampableImage(30000)})), "REV00002"});
    s.push_back({"1092-code5-no-stamp-magic", five, sealcore::kPathNvmeStorage, f1092,
                 Package(Entry("TPKG5XX", {Pattern(30000, 1)})), "OLDREV01"});
    s.push_back({"1092-bad-package", five, sealcore::kPathNvmeStorage, f1092, [] {
                     PackageSpec p = Package(Entry("TPKG5XX", {StampableImage(3000)}));
                     p.wrongMagic = true;
                     return p;
                 }()});

    const auto f1202 = Accepting<CPrivateCMD1202>();
    const auto image1202 = FirmwareImage(24000, "V2.00.00");
    s.push_back({"1202-code9", Drive("f1202", true, "1202A"), sealcore::kPathNvmeStorage, f1202,
                 Package(Entry("ANYTAG", {image1202}))});
    // The same drive and package as 1202-code9, opened through the Intel NVM route instead.
    s.push_back({"1202-code9-route6", Drive("f1202", true, "1202A"), sealcore::kPathIntelNvm, f1202,
                 Package(Entry("ANYTAG", {image1202}))});
    s.push_back({"1202-code13", Drive("f1202", true, "1202B"), sealcore::kPathNvmeStorage, f1202,
                 Package(Entry("TAG12B", {image1202}, false, "V1.2"))});
    s.push_back({"1202-code15", Drive("f1202", true, "1202C"), sealcore::kPathNvmeStorage, f1202,
                 Package(Entry("TAG12C", {image1202}, false, "V1.2"))});
    s.push_back({"1202-missing-package",
                 Drive("f1202", true, "1202A"),
                 sealcore::kPathNvmeStorage,
                 f1202,
                 {},
                 "V1.20.00",
                 File::Missing});
    return s;
}

std::vector<Scene> ScenesOfTheOtherFamilies() {
    std::vector<Scene> s;
    const auto f5216 = Accepting<CPrivateCMD5216>();
    const auto plain = PlainImage5216(12288);
    s.push_back({"5216-code10-standard", Drive("f5216", true, "10", "V1.5.0"),
                 sealcore::kPathNvmeStorage, f5216,
                 Package(Entry("TQ5216", {plain}, true, "V1.5.0"))});
    s.push_back({"5216-code10-standard-with-reset", WithReset(Drive("f5216", true, "10", "V1.4.0")),
                 sealcore::kPathNvmeStorage, f5216,
                 Package(Entry("TQ5216", {plain}, true, "V1.4.0"))});
    s.push_back({"5216-code10-standard-bridge",
                 Bridged(Drive("f5216", true, "10", "V1.4.0"), "jmicron"), sealcore::kPathJMicron,
                 f5216, Package(Entry("TQ5216", {plain}, true, "V1.4.0"))});
    s.push_back({"5216-code11-standard-bridge-with-reset",
                 WithReset(Bridged(Drive("f5216", true, "11", "V1.4.0"), "realtek")),
                 sealcore::kPathRealtek, f5216, Package(Entry("TR5216", {plain}, true, "V1.4.0"))});
    s.push_back({"5216-code10-vendor", Drive("f5216", true, "10", "V1.4.0"),
                 sealcore::kPathNvmeStorage, f5216,
                 Package(Entry("TQ5216", {PlainImage5216(10001)}, false, "V1.4.0"))});
    s.push_back({"5216-code12-vendor", Drive("f5216", true, "12", "V1.5.0"),
                 sealcore::kPathNvmeStorage, f5216,
                 Package(Entry("TPK5216", {Pattern(10000, 7)}, false, "V1.5.0"))});

    // The drive is accepted with the kept image key; then the update finds ImageKey5216 set to an
    // empty value. Run puts the kept value back afterwards.
    Scene noKey{"5216-code10-no-image-key", Drive("f5216", true, "10", "V1.5.0"),
                sealcore::kPathNvmeStorage, f5216,
                Package(Entry("TQ5216", {plain}, true, "V1.5.0"))};
    noKey.keys = {{"ImageKey5216", ""}};
    s.push_back(noKey);
    auto alias = Drive("f5216", true, "10", "V1.4.0");
    // Only the flash ID differs from the other code10 drives, and it no longer equals the entry's
    // default flash ID.
    alias.controller.flashId = "2CD38932E600";
    s.push_back({"5216-code10-flash-alias", alias, sealcore::kPathNvmeStorage, f5216,
                 Package(Entry("TQ5216", {plain}, true, "V1.4.0"))});
    s.push_back({"5216-code11-match-flag", Drive("f5216", true, "11", "V1.4.0"),
                 sealcore::kPathNvmeStorage, f5216, [] {
                     auto p = Package(Entry("TR5216", {PlainImage5216(4096)}, true, "V1.4.0"));
                     p.matchByFlashId = true;
                     p.entries[0].chipTotal = 8;
                     return p;
                 }()});

    const auto f9343 = Accepting<CPrivateCMD9343>();
    // The same image serves the no-scrambler-constant scene, which empties MaxioScramblerConstant
    // for the update only.
    auto scrambled = Image9343(0x20801, "TMX343 image SIMFW-01");
    bytes::putLe32(scrambled.data() + 0x1FFF0, 0x80000001u);
    s.push_back({"9343-code9", Drive("f9343", false, "9"), sealcore::kPathSat, f9343,
                 Package(Entry("TMX102", {Image9343(20001, "TMX102 image SIMFW-01")}))});
    s.push_back({"9343-code7", Drive("f9343", false, "7"), sealcore::kPathSat, f9343,
                 Package(Entry("TMX343", {scrambled}))});
    Scene noConstant{"9343-code7-no-scrambler-constant", Drive("f9343", false, "7"),
                     sealcore::kPathSat, f9343, Package(Entry("TMX343", {scrambled}))};
    noConstant.keys = {{"MaxioScramblerConstant", ""}};
    s.push_back(noConstant);
    s.push_back({"9343-code8", Drive("f9343", false, "8"), sealcore::kPathSat, f9343,
                 Package(Entry("MAS0902", {Image9343(20000,
                                                     "TAGE5_V1.20.00 ______________"
                                                     "________________________SIMFW-01",
                                                     4816)}))});
    s.push_back({"9343-code17", Drive("f9343", false, "17"), sealcore::kPathAtaDirect, f9343,
                 Package(Entry("MAS1102", {Image9343(20000, "anything")}, false, "V1.20"))});

    const auto f5236 = Accepting<CPrivateCMD5236>();
    // The 5236 scenes hand over the plain firmware image instead of a package. The first copy
    // pushed keeps the storage route; the name, drive and route are then changed for the bridged
    // copy.
    Scene p5236{"5236-storage", Drive("f5236", true, "2"), sealcore::kPathNvmeStorage, f5236, {}};
    p5236.file = File::Plain;
    p5236.plain = FirmwareImage(9000, "V2.00.00");
    s.push_back(p5236);
    p5236.name = "5236-bridge-with-reset";
    p5236.drive = WithReset(Bridged(Drive("f5236", true, "2"), "ea"));
    p5236.path = sealcore::kPathBridgeEa;
    s.push_back(p5236);

    // A drive tagged 5220 is accepted by the 5220 family and given a package whose entry tag is
    // TS5220.
    s.push_back({"5220-no-update", Drive("f5216", true, "5220"), sealcore::kPathNvmeStorage,
                 Accepting<CPrivateCMD5220>(), Package(Entry("TS5220", {plain}, true))});
    return s;
}

// This order is the order of the test instances. Each call rebuilds all scenes, images included.
std::vector<Scene> Scenes() {
    std::vector<Scene> s = Scenes1120();
    for (auto more : {Scenes1092And1202(), ScenesOfTheOtherFamilies()}) {
        s.insert(s.end(), more.begin(), more.end());
    }
    return s;
}

// A trace line that ends with the device library's words on a failure keeps
// only what the family said it was doing: the rest is not the family's. The
// drive is named by the run's number, which says nothing of the step.
std::string FamilyPart(std::string line) {
    // Renames the run's drive, so "Write code on d12: timeout" becomes "Write code on the drive:
    // timeout". An " on d" with no digits after it is left alone.
    for (size_t at = line.find(" on d"); at != std::string::npos; at = line.find(" on d", at + 1)) {
        size_t end = at + 5;
        while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
        if (end > at + 5) line.replace(at + 4, end - at - 4, "the drive");
    }
    // A line that starts with one of these steps and a colon keeps only the step, so "Read Au: "
    // followed by library text becomes "Read Au: ...".
    static const char* const kSteps[] = {"Get firmware information",
                                         "Get flash ID",
                                         "GetFlashParam",
                                         "Read update status",
                                         "Write code",
                                         "Read spi code",
                                         "Read Au",
                                         "VC download code",
                                         "VC Fw Commit",
                                         "Fw Commit",
                                         "Read IDD information",
                                         "Read fw information",
                                         "Update code",
                                         "ModifyFwRever",
                                         "Read Update file"};
    for (const char* step : kSteps) {
        const std::string head = std::string(step) + ": ";
        if (line.compare(0, head.size(), head) == 0) return head + "...";
    }
    return line;
}

// A command log line with the exchange's random tag blanked: in CDW14 of an
// NVMe vendor command of sub-code 0x50, in LBA bits 0-31 of the SAT one.
std::string WithoutTag(std::string line) {
    // After " nvme " the command is hex, two characters per byte. Byte 0 is the opcode and byte 60
    // the sub-code. Bytes 56 to 59, characters 112 to 119, are CDW14, and those are blanked.
    const size_t nvme = line.find(" nvme ");
    if (nvme != std::string::npos) {
        const size_t cdb = nvme + 6;
        const std::string op = line.substr(cdb, 2);
        if ((op == "fd" || op == "fe") && line.substr(cdb + 120, 2) == "50") {
            line.replace(cdb + 112, 8, "........");
        }
        return line;
    }
    // In the SAT form the CDB starts at the "85". Byte 14 is the ATA command, and byte 9 must be
    // 50; bytes 7, 8, 10 and 12 are blanked. The length check keeps the command byte inside the
    // line.
    const size_t sat = line.find(" 85");
    if (sat != std::string::npos && line.size() > sat + 33) {
        const size_t cdb = sat + 1;
        const std::string command = line.substr(cdb + 28, 2);
        if ((command == "fc" || command == "fd") && line.substr(cdb + 18, 2) == "50") {
            for (size_t byte : {7, 8, 10, 12}) line.replace(cdb + 2 * byte, 2, "..");
        }
    }
    return line;
}

// Returns the whole file as text, or an empty string when it can't be opened, so a missing
// transcript fails on its first line.
std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class UpdateSweep : public ControllerScene, public ::testing::WithParamInterface<std::string> {
  protected:
    // Every run starts from kept_'s settings. Before any scene runs, the program folder gets a
    // verMagent.def holding a single [5236] entry.
    UpdateSweep() {
        for (const auto& [key, value] : kept_) platform::keys::set(key, value);
        platform::setProgramFolder(program_.path());
        std::ofstream(program_.path() / "verMagent.def") << "[5236]\nV1.20.00=1\n";
    }
    // Clears the program folder set in the constructor, so it doesn't outlive the fixture.
    ~UpdateSweep() override { platform::setProgramFolder({}); }

    // One update on a fresh drive of the scene, pulled after so many commands
    // (< 0: not pulled); the drive's command log lines go to log.
    std::string Run(const Scene& scene, int pullAfter, std::vector<std::string>& log) {
        // Each run names its drive d0, d1 and so on from runs_, so names never repeat within one
        // test. FamilyPart removes the number from the trace.
        const std::string name = "d" + std::to_string(runs_++);
        const int number = create(name, scene.drive);
        auto disk = openDisk(number, scene.path);
        DeviceEntry entry;
        auto family = scene.accept(disk.handle, entry);
        // A refused drive ends the run with this line alone. No file is written, and log keeps
        // what it held before.
        if (!family) return "not accepted\n";
        const std::filesystem::path file = root().parent_path() / (name + ".bin");
        if (scene.file == File::Package) WritePackage(file, scene.package);
        if (scene.file == File::Plain) {
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(scene.plain.data()),
                       std::streamsize(scene.plain.size()));
        }
        // Scene keys are applied only now, after acceptance, so acceptance always sees kept_'s
        // values.
        for (const auto& [key, value] : scene.keys) platform::keys::set(key, value);
        // Drains what creating and accepting logged, so the log read after the update holds only
        // the update's commands.
        takeLog(name);
        if (pullAfter >= 0) {
            drivesim::Fault pull;
            pull.kind = "any";
            // The fault is added after the log was drained, so the count starts with the update's
            // first command. This matches the whole run's log, where the first pullAfter lines
            // must repeat.
            pull.detachAfter = pullAfter;
            EXPECT_TRUE(open(name)->addFault(pull));
        }
        // slept is zeroed for each run, so the transcript shows only this update's waits.
        slept = std::chrono::milliseconds(0);
        std::vector<int> progress;
        uint8_t result = 0;
        std::string trace;
        {
            devicetest::TraceCapture capture;
            result = family->updateFirmware(
                disk.handle, file.wstring(), scene.callerVersion,
                [&](int, int p) { progress.push_back(p); }, number);
            trace = capture.text();
        }
        log.clear();
        for (auto line : takeLog(name)) {
            if (!line.empty() && line.back() == '\n') line.pop_back();
            log.push_back(WithoutTag(line) + '\n');
        }
        // Restores exactly the keys the scene changed. Each one must be in kept_, since at()
        // throws otherwise.
        for (const auto& [key, value] : scene.keys) platform::keys::set(key, kept_.at(key));
        // Gone again, so that finding the next run's drive costs no more than this one.
        disk.device.reset();
        EXPECT_TRUE(drivesim::removeDrive(root(), name, nullptr));

        // A run's block starts with a line such as "result 0; progress 10 50 100; slept 0 ms",
        // followed by the family's trace lines, each behind "| ".
        std::ostringstream out;
        out << "result " << int(result) << "; progress";
        for (int p : progress) out << ' ' << p;
        out << "; slept " << slept.count() << " ms\n";
        std::istringstream lines(trace);
        for (std::string line; std::getline(lines, line);) out << "| " << FamilyPart(line) << '\n';
        return out.str();
    }

    // The whole run with every command, then each pulled run with the
    // commands that followed the pull (the ones before it are the whole
    // run's). Within a stretch of alike commands (the pieces of a download)
    // the drive is pulled at its first and its last only.
    std::string Sweep(const Scene& scene) {
        std::ostringstream out;
        std::vector<std::string> whole, pulled;
        out << "== whole\n" << Run(scene, -1, whole);
        for (const auto& line : whole) out << "> " << line;
        // Two log lines count as alike when fields 0, 3 and 4 agree; their other fields may differ
        // between pieces of one download.
        const auto alike = [&](size_t a, size_t b) {
            for (size_t field : {0, 3, 4}) {
                if (Field(whole[a], field) != Field(whole[b], field)) return false;
            }
            return true;
        };
        for (size_t k = 0; k < whole.size(); ++k) {
            // With log lines A B B B C, the runs pulled after 0, 1, 3 and 4 are made. Only k = 2
            // is skipped, as it is the one line alike to both its neighbours. The last line is
            // never skipped.
            if (k > 0 && k + 1 < whole.size() && alike(k - 1, k) && alike(k, k + 1)) continue;
            out << "== pulled after " << k << '\n' << Run(scene, int(k), pulled);
            for (size_t i = 0; i < pulled.size(); ++i) {
                // Lines before the pull must repeat the whole run's and are checked, not written.
                // Only the lines from k onward go into the transcript, after the run's result
                // block.
                if (i < k) {
                    EXPECT_EQ(pulled[i], whole[i]) << scene.name << " pulled after " << k;
                } else {
                    out << "> " << pulled[i];
                }
            }
        }
        return out.str();
    }

  private:
    // The settings every run starts and ends with. Scenes override some of them through
    // Scene::keys, and Run restores those from here.
    const std::map<std::string, std::string> kept_ = {
        {"PackageTag5", "TPKG5XX"},         {"FamilyTag1202A", "TAG12A"},
        {"FamilyTag1202B", "TAG12B"},       {"FamilyTag1202C", "TAG12C"},
        {"FamilyTag1202D", "TAG12D"},       {"FamilyTag1202E", "TAGE5"},
        {"ImageKey5216", "TestImageKey"},   {"PackageTag12", "TPK5216"},
        {"FamilyTag7", "TMX343"},           {"FamilyTag9", "TMX102"},
        {"MaxioInfoKey", "Test-Maxio-Key"}, {"MaxioScramblerConstant", "1a2b3c4d"}};
    TestFolder program_;
    // Goes up by one on every Run call, refused drives included.
    int runs_ = 0;
};

}  // namespace updatesweep

using namespace updatesweep;

// Scenes are looked up by name because the test parameter is the name. An unknown name fails the
// test, which then goes on with an empty Scene.
TEST_P(UpdateSweep, EveryStepFailsAsKept) {
    Scene scene = [&] {
        for (Scene& s : Scenes()) {
            if (s.name == GetParam()) return s;
        }
        ADD_FAILURE() << "no scene " << GetParam();
        return Scene{};
    }();
    const std::string actual = Sweep(scene);
    const auto kept = std::filesystem::path(GLIMORA_TRANSCRIPTS) / (scene.name + ".txt");
    // Any value of the variable switches to recording; the test then passes without comparing.
    if (std::getenv("GLIMORA_RECORD_TRANSCRIPTS")) {
        std::ofstream(kept, std::ios::binary) << actual;
        return;
    }
    const std::string expected = ReadText(kept);
    if (actual == expected) return;
    // The first line that differs, with the run it belongs to.
    std::istringstream a(actual), e(expected);
    std::string la, le, run;
    // Reports the first differing line with its 1-based number and the last "== " header seen in
    // the actual text. An actual text that ends before the kept one, or after it, also counts as a
    // difference.
    for (int n = 1;; ++n) {
        const bool ha = bool(std::getline(a, la)), he = bool(std::getline(e, le));
        if (!ha && !he) break;
        if (ha && la.compare(0, 3, "== ") == 0) run = la;
        if (!ha || !he || la != le) {
            ADD_FAILURE() << kept << " line " << n << " (" << run << ")\n  kept:   " << le
                          << "\n  actual: " << la;
            break;
        }
    }
}

// Each scene name becomes one instance. Test names allow only letters, digits and underscores, so
// 1120-code2-standard runs as 1120_code2_standard.
INSTANTIATE_TEST_SUITE_P(Families, UpdateSweep, ::testing::ValuesIn([] {
                             std::vector<std::string> names;
                             for (const Scene& s : Scenes()) names.push_back(s.name);
                             return names;
                         }()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name;
                             for (char c : info.param)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });
