// The tool's copy of itself on simulated drives: the image written to the
// CD-ROM area with the real sector commands, opened again with xorriso and
// through the drive's mounted CD-ROM volume; the version rule that decides
// whether an unlock rewrites it; failures that leave the drive as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "command_log.h"
#include "device/tests/bridge_sim_scene.h"
#include "device/tests/device_test_support.h"
#include "device/tool/file_version.h"
#include "device/tool/tool_volume.h"
#include "drivesim/iso_image.h"
#include "platform/process.h"
#include "vaultora/drive_scan.h"
#include "vaultora/tool_image_updater.h"
#include "vaultora/vendor_transport.h"

using namespace vaultora;
using vaultora_test::Logged;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A built program of ours with its version record set to a.b.c.d. The
// drivesim tool stands in for the tool: every build has it (Vaultora only
// the GUI build), and it carries the same record.
std::string ProgramOfVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    const char* out = std::getenv("OUR_OUT_DIR");
    std::string bytes = out ? ReadAll(fs::path(out) / "drivesim") : std::string();
    const size_t at = bytes.find("OURVER01");
    EXPECT_NE(at, std::string::npos) << "the built program carries a version record";
    if (at == std::string::npos) return bytes;
    const uint16_t parts[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) {
        bytes[at + 8 + 2 * i] = static_cast<char>(parts[i] & 0xFF);
        bytes[at + 9 + 2 * i] = static_cast<char>(parts[i] >> 8);
    }
    return bytes;
}

class ToolImageSim : public bridgetest::SimScene {
  protected:
    std::shared_ptr<ItemData> ScanOne() {
        auto drives = SessionDriveScan([](std::chrono::milliseconds) {}).Scan().drives;
        EXPECT_EQ(drives.size(), 1u);
        return drives.empty() ? nullptr : drives[0];
    }

    // The running program, written into the test's folder.
    fs::path Program(const std::string& bytes) {
        const fs::path file = work_.path() / "program" / "Vaultora";
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return file;
    }

    ToolImagePlaces Places(const fs::path& program) {
        ToolImagePlaces places = DefaultToolImagePlaces();
        places.tempFolder = temp_;
        places.program = program;
        return places;
    }

    // Puts a copy of the tool with these bytes on the drive's CD-ROM area.
    void PutCopy(const std::string& name, const std::string& content) {
        ASSERT_TRUE(
            drivesim::writeCdArea(open(name)->cdromImagePath(),
                                  drivesim::makeIsoImage({{"VAULTORA;1", content, "Vaultora"}})));
    }

    // The whole ISO image the CD-ROM area holds now (its volume space size).
    fs::path CdImage(const std::string& name) {
        std::ifstream in(open(name)->cdromImagePath(), std::ios::binary);
        Bytes pvd(2048);
        in.seekg(16 * 2048);
        in.read(reinterpret_cast<char*>(pvd.data()), 2048);
        const uint32_t sectors = pvd[80] | pvd[81] << 8 | pvd[82] << 16 | uint32_t(pvd[83]) << 24;
        EXPECT_LT(sectors, 256u * 1024 * 1024 / 2048);
        Bytes image(size_t(sectors) * 2048);
        in.seekg(0);
        in.read(reinterpret_cast<char*>(image.data()), std::streamsize(image.size()));
        const fs::path file = work_.path() / (name + ".iso");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        return file;
    }

    // The tool as the drive's mounted CD-ROM volume shows it; empty when none.
    std::string CopyOnDrive(int number) {
        const std::string volume = FindToolVolume(number);
        return volume.empty() ? std::string() : ReadAll(sealcore::FindToolIn(volume));
    }

    bool TempIsEmpty() { return fs::is_empty(temp_); }

    TestFolder work_;
    fs::path temp_ = [this] {
        fs::create_directories(work_.path() / "tmp");
        return work_.path() / "tmp";
    }();
};

}  // namespace

TEST_F(ToolImageSim, PresetWritesThisToolAndXorrisoOpensTheArea) {
    const int n = create("travel");
    auto record = ScanOne();
    ASSERT_TRUE(record);
    const std::string tool = ProgramOfVersion(1, 0, 0, 0);
    ToolImageUpdater updater(record, Places(Program(tool)));
    open("travel")->clearCommandLog();

    ASSERT_TRUE(updater.PresetToolImage());
    EXPECT_FALSE(Logged(*open("travel"), "cd-write").empty());
    EXPECT_TRUE(TempIsEmpty()) << "the work folders go with the run";

    const fs::path image = CdImage("travel");
    auto listed = platform::process::capture(
        {"xorriso", "-indev", image.string(), "-pvd_info", "-find", "/", "-type", "f"},
        std::chrono::seconds(60));
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_NE(listed.output.find("Volume Id    : Vaultora"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("'/Vaultora'"), std::string::npos) << listed.output;
    const fs::path extracted = work_.path() / "extracted";
    auto extract =
        platform::process::capture({"xorriso", "-osirrox", "on", "-indev", image.string(),
                                    "-extract", "/Vaultora", extracted.string()},
                                   std::chrono::seconds(60));
    ASSERT_EQ(extract.exitCode, 0) << extract.output;
    EXPECT_TRUE(ReadAll(extracted) == tool) << "the program itself";

    // The system shows it on the drive's CD-ROM volume, with its version.
    EXPECT_TRUE(CopyOnDrive(n) == tool);
    EXPECT_EQ(sealcore::GetFileVersionText(sealcore::FindToolIn(FindToolVolume(n))), "1.0.0.0");
    EXPECT_EQ(open("travel")->info(false).cdVolume->label, "Vaultora");
}

TEST_F(ToolImageSim, UnlockRewritesOnlyAnOlderCopy) {
    struct Case {
        const char* name;
        std::array<uint16_t, 4> running;
        std::optional<std::array<uint16_t, 4>> onDrive;  // nullopt: a copy without a version
        bool rewritten;
    } cases[] = {
        {"same", {1, 0, 0, 0}, std::array<uint16_t, 4>{1, 0, 0, 0}, false},
        {"newer", {1, 2, 0, 0}, std::array<uint16_t, 4>{1, 1, 9, 9}, true},
        // Numbers, not text: 10 is more than 9.
        {"newer-by-number", {1, 0, 0, 10}, std::array<uint16_t, 4>{1, 0, 0, 9}, true},
        {"older", {1, 0, 0, 9}, std::array<uint16_t, 4>{1, 0, 0, 10}, false},
        {"no-version", {2, 0, 0, 0}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = create(c.name);
        const std::string copy = c.onDrive ? ProgramOfVersion((*c.onDrive)[0], (*c.onDrive)[1],
                                                              (*c.onDrive)[2], (*c.onDrive)[3])
                                           : std::string("not a program");
        PutCopy(c.name, copy);
        auto record = ScanOne();
        ASSERT_TRUE(record);
        const std::string running =
            ProgramOfVersion(c.running[0], c.running[1], c.running[2], c.running[3]);
        open(c.name)->clearCommandLog();

        ToolImageUpdater(record, Places(Program(running))).UpdateToolOnDrive();
        EXPECT_EQ(!Logged(*open(c.name), "cd-write").empty(), c.rewritten);
        EXPECT_TRUE(CopyOnDrive(n) == (c.rewritten ? running : copy));
        EXPECT_TRUE(TempIsEmpty());
        ASSERT_TRUE(open(c.name)->detach());
    }
}

TEST_F(ToolImageSim, WithoutACopyOnTheDriveNothingHappens) {
    const int n = create("bare");
    auto record = ScanOne();
    ASSERT_TRUE(record);
    open("bare")->clearCommandLog();
    ToolImageUpdater(record, Places(Program(ProgramOfVersion(9, 0, 0, 0)))).UpdateToolOnDrive();
    EXPECT_TRUE(Logged(*open("bare"), "cd-write").empty());
    EXPECT_EQ(FindToolVolume(n), "");
    EXPECT_TRUE(TempIsEmpty());
}

TEST_F(ToolImageSim, FailuresAnswerFalseAndLeaveNoWorkFolders) {
    create("travel");
    PutCopy("travel", "the old copy");
    auto record = ScanOne();
    ASSERT_TRUE(record);
    open("travel")->clearCommandLog();

    // No program to copy: the drive keeps its copy rather than an empty image.
    EXPECT_FALSE(ToolImageUpdater(record, Places(work_.path() / "missing")).PresetToolImage());
    EXPECT_TRUE(Logged(*open("travel"), "cd-write").empty());
    EXPECT_TRUE(TempIsEmpty());

    // A temporary folder that cannot hold the work folders.
    EXPECT_FALSE(ToolImageUpdater(record,
                                  [&] {
                                      ToolImagePlaces p =
                                          Places(Program(ProgramOfVersion(1, 0, 0, 0)));
                                      p.tempFolder = work_.path() / "no-such-folder";
                                      return p;
                                  }())
                     .PresetToolImage());
    EXPECT_TRUE(Logged(*open("travel"), "cd-write").empty());

    // The drive refuses the sectors: the trace says so, with the drive's sense.
    drivesim::Fault fault;
    fault.kind = "cd-write";
    fault.failCount = 4;
    fault.sense = {0x03, 0x0C, 0x00};
    ASSERT_TRUE(open("travel")->addFault(fault));
    std::string trace;
    {
        devicetest::TraceCapture capture;
        EXPECT_FALSE(ToolImageUpdater(record, Places(Program(ProgramOfVersion(1, 0, 0, 0))))
                         .PresetToolImage());
        trace = capture.text();
    }
    const std::string line = "the tool's copy is not renewed: drive " +
                             std::to_string(record->driveNumber) +
                             ": the tool image's write at sector 0: ";
    EXPECT_NE(trace.find(line), std::string::npos) << trace;
    EXPECT_NE(trace.find("sense 03/0C/00"), std::string::npos) << trace;
    EXPECT_TRUE(TempIsEmpty());
}
