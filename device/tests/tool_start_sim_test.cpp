// openVaultora against simulated drives: the tool on the selected drive's own
// CD-ROM area, else the installed copy in plugins/, started by its path; a
// fake tool records which copy ran.
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "device_test_support.h"
#include "drivesim/iso_image.h"
#include "operation_sim_scene.h"
#include "testsupport/test_folder.h"
#include "tool_start.h"

namespace {

namespace fs = std::filesystem;

// Appends the path it was started by to the file named in the environment.
const char* kFakeTool = "#!/bin/sh\necho \"$0\" >> \"$VAULTORA_TEST_MARKER\"\n";

class ToolStartSim : public optest::OperationScene {
  protected:
    fs::path marker() const { return scratch() / "started.txt"; }

    void installTool() {
        fs::create_directories(programFolder() / "plugins");
        const fs::path tool = programFolder() / "plugins" / "Vaultora";
        std::ofstream(tool) << kFakeTool;
        fs::permissions(tool, fs::perms(0755));
    }

    // The tool's own image on the drive's CD-ROM area, as the tool writes it
    // (its name as stored, no Rock Ridge).
    void putToolOnCdArea(const std::string& drive, const std::string& identifier = "Vaultora;1") {
        ASSERT_TRUE(drivesim::writeCdArea(open(drive)->cdromImagePath(),
                                          drivesim::makeIsoImage({{identifier, kFakeTool, ""}})));
    }

    // Which copy ran: the first line the fake tool wrote, waiting for it.
    std::string startedCopy() {
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(marker());
            std::string line;
            if (std::getline(in, line)) return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

    std::string cdFolderOf(const std::string& drive) {
        auto cd = open(drive)->info().cdVolume;
        return cd ? cd->mountPoint.string() : std::string();
    }

    ScopedEnv markerEnv_{"VAULTORA_TEST_MARKER", marker().string()};
};

TEST_F(ToolStartSim, TheInstalledCopyWhenTheDriveHasNone) {
    const int n = create("d", plainDrive("KRE0000000001"));
    installTool();
    select(n);
    EXPECT_EQ(magican.openVaultora("ignored"), ErrorCodeResult(0));
    EXPECT_EQ(startedCopy(), (programFolder() / "plugins" / "Vaultora").string());
}

TEST_F(ToolStartSim, TheDrivesOwnCopyComesFirst) {
    const int n = create("d", plainDrive("KRE0000000001"));
    putToolOnCdArea("d");
    installTool();
    select(n);
    EXPECT_EQ(magican.openVaultora(""), ErrorCodeResult(0));
    const std::string started = startedCopy();
    ASSERT_FALSE(cdFolderOf("d").empty());
    EXPECT_EQ(fs::path(started).parent_path(), fs::path(cdFolderOf("d")));
}

TEST_F(ToolStartSim, TheTraceSaysTheDrivesCopyStarted) {
    const int n = create("d", plainDrive("KRE0000000001"));
    putToolOnCdArea("d");
    installTool();
    select(n);
    devicetest::TraceCapture trace;
    EXPECT_EQ(magican.openVaultora(""), ErrorCodeResult(0));
    EXPECT_NE(trace.text().find("started the drive's copy " + FindToolIn(cdFolderOf("d")).string()),
              std::string::npos)
        << trace.text();
}

// The image carries no permission bits (no Rock Ridge): a mount may show the
// drive's copy without its execute bits, or be noexec. The installed copy
// starts in its place, and the trace says which copy started.
TEST_F(ToolStartSim, ADriveCopyThatCannotRunLeavesItToTheInstalledOne) {
    const int n = create("d", plainDrive("KRE0000000001"));
    putToolOnCdArea("d");
    const fs::path onDrive = FindToolIn(cdFolderOf("d"));
    ASSERT_FALSE(onDrive.empty());
    fs::permissions(onDrive, fs::perms(0444));
    select(n);
    {
        devicetest::TraceCapture trace;
        EXPECT_EQ(magican.openVaultora(""), ErrorCodeResult(kToolNotFound)) << "no other copy";
        EXPECT_NE(
            trace.text().find("the drive's copy " + onDrive.string() + " could not be started"),
            std::string::npos)
            << trace.text();
    }
    installTool();
    devicetest::TraceCapture trace;
    EXPECT_EQ(magican.openVaultora(""), ErrorCodeResult(0));
    const fs::path installed = programFolder() / "plugins" / "Vaultora";
    EXPECT_EQ(startedCopy(), installed.string());
    EXPECT_NE(trace.text().find("started the installed copy " + installed.string()),
              std::string::npos)
        << trace.text();
}

TEST_F(ToolStartSim, AnotherDrivesCdAreaIsNotLookedAt) {
    const int mine = create("mine", plainDrive("KRE0000000001"));
    create("other", plainDrive("KRE0000000002"));
    putToolOnCdArea("other", "VAULTORA;1");
    select(mine);
    EXPECT_EQ(magican.openVaultora(""), ErrorCodeResult(kToolNotFound));
    installTool();
    EXPECT_EQ(magican.openVaultora(""), ErrorCodeResult(0));
    EXPECT_EQ(startedCopy(), (programFolder() / "plugins" / "Vaultora").string());
}

TEST_F(ToolStartSim, NothingToStart) {
    const int n = create("d", plainDrive("KRE0000000001"));
    // No selection: 200111 even with an installed copy.
    installTool();
    EXPECT_EQ(magican.openVaultora(""), ErrorCodeResult(kNoDriveSelected));
    select(n);
    // An installed copy that cannot be run is not reported as started.
    fs::permissions(programFolder() / "plugins" / "Vaultora", fs::perms(0644));
    EXPECT_EQ(magican.openVaultora(""), ErrorCodeResult(kToolNotFound));
    fs::remove(programFolder() / "plugins" / "Vaultora");
    EXPECT_EQ(magican.openVaultora(""), ErrorCodeResult(kToolNotFound));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST(FindToolIn, ExactNameElseAnotherCaseAndNoLinks) {
    TestFolder folder;
    const fs::path f = folder.path();
    EXPECT_TRUE(FindToolIn(f).empty());
    std::ofstream(f / "vaultora") << "x";
    EXPECT_EQ(FindToolIn(f), f / "vaultora");
    std::ofstream(f / "Vaultora") << "x";
    EXPECT_EQ(FindToolIn(f), f / "Vaultora");
    fs::remove(f / "Vaultora");
    fs::remove(f / "vaultora");
    fs::create_symlink("/bin/sh", f / "Vaultora");
    EXPECT_TRUE(FindToolIn(f).empty());
    fs::create_directory(f / "VAULTORA");
    EXPECT_TRUE(FindToolIn(f).empty());
    EXPECT_TRUE(FindToolIn({}).empty());
}

}  // namespace
