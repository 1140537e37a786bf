// openVaultora against simulated drives: the tool on the selected drive's own
// CD-ROM area, else the installed copy in plugins/, started by its path; a
// fake tool records which copy ran.
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <thread>

#include "device/operations/tool_start.h"
#include "device/tool/tool_instance.h"
#include "device_test_support.h"
#include "drivesim/iso_image.h"
#include "operation_sim_scene.h"
#include "platform/named_ipc.h"
#include "testsupport/test_folder.h"

namespace sealcore {

namespace {

namespace fs = std::filesystem;

// Stand-ins for the tool, each noting the path it was started by: one the
// system's loader refuses (it ends at once with 127, as the loader does for
// a copy built against libraries this system lacks), one a signal ends, one
// that runs on as the tool does (until the test lets it end or removes its
// notes), and one that ends with 0 at once, as the tool does while another
// copy of it runs (and holds the tool's one-copy lock).
const char* const kNotes = "echo \"$0\" >> \"$VAULTORA_TEST_MARKER\"\n";
const std::string kLoaderRefuses =
    std::string("#!/bin/sh\n") + kNotes +
    "echo 'Vaultora: error while loading shared libraries: libQt5Widgets.so.5' >&2\nexit 127\n";
const std::string kKilled = std::string("#!/bin/sh\n") + kNotes + "kill -KILL $$\n";
const std::string kRunsOn = std::string("#!/bin/sh\n") + kNotes +
                            "i=0\n"
                            "while [ ! -e \"$VAULTORA_TEST_MARKER.end\" ] && [ -e "
                            "\"$VAULTORA_TEST_MARKER\" ] && [ $i -lt 600 ]; do\n"
                            "  sleep 0.05; i=$((i + 1))\n"
                            "done\n";
const std::string kEndsWithZero = std::string("#!/bin/sh\n") + kNotes + "exit 0\n";

// The service object with a shorter watch of a started copy.
class WatchedToolMagican : public DiskMagican {
  public:
    explicit WatchedToolMagican(std::chrono::milliseconds watch) { toolStartWatch_ = watch; }
};

class ToolStartSim : public optest::OperationScene {
  protected:
    void TearDown() override {
        std::ofstream(marker().string() + ".end");  // the copies that run on end now
        OperationScene::TearDown();
    }

    fs::path marker() const { return scratch() / "started.txt"; }

    // The drive list, then the drive selected, on the service object that
    // starts the tool: a copy that runs on is watched a short while only.
    void selectDrive(int physicalNumber) {
        starter.getLocalDiskInfo();
        ASSERT_EQ(starter.setTargetPhysicalDisk(physicalNumber), ErrorCodeResult(0));
    }

    void installTool() {
        fs::create_directories(programFolder() / "plugins");
        const fs::path tool = programFolder() / "plugins" / "Vaultora";
        std::ofstream(tool) << kRunsOn;
        fs::permissions(tool, fs::perms(0755));
    }

    // The tool's own image on the drive's CD-ROM area, as the tool writes it
    // (its name as stored, no Rock Ridge).
    void putToolOnCdArea(const std::string& drive, const std::string& identifier = "Vaultora;1") {
        ASSERT_TRUE(drivesim::writeCdArea(open(drive)->cdromImagePath(),
                                          drivesim::makeIsoImage({{identifier, kRunsOn, ""}})));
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
    WatchedToolMagican starter{std::chrono::milliseconds(300)};
};

TEST_F(ToolStartSim, TheInstalledCopyWhenTheDriveHasNone) {
    const int n = create("d", plainDrive("KRE0000000001"));
    installTool();
    selectDrive(n);
    EXPECT_EQ(starter.openVaultora("ignored"), ErrorCodeResult(0));
    EXPECT_EQ(startedCopy(), (programFolder() / "plugins" / "Vaultora").string());
}

TEST_F(ToolStartSim, TheDrivesOwnCopyComesFirst) {
    const int n = create("d", plainDrive("KRE0000000001"));
    putToolOnCdArea("d");
    installTool();
    selectDrive(n);
    EXPECT_EQ(starter.openVaultora(""), ErrorCodeResult(0));
    const std::string started = startedCopy();
    ASSERT_FALSE(cdFolderOf("d").empty());
    EXPECT_EQ(fs::path(started).parent_path(), fs::path(cdFolderOf("d")));
}

TEST_F(ToolStartSim, TheTraceSaysTheDrivesCopyStarted) {
    const int n = create("d", plainDrive("KRE0000000001"));
    putToolOnCdArea("d");
    installTool();
    selectDrive(n);
    devicetest::TraceCapture trace;
    EXPECT_EQ(starter.openVaultora(""), ErrorCodeResult(0));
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
    selectDrive(n);
    {
        devicetest::TraceCapture trace;
        EXPECT_EQ(starter.openVaultora(""), ErrorCodeResult(kToolNotFound)) << "no other copy";
        EXPECT_NE(
            trace.text().find("the drive's copy " + onDrive.string() + " could not be started"),
            std::string::npos)
            << trace.text();
    }
    installTool();
    devicetest::TraceCapture trace;
    EXPECT_EQ(starter.openVaultora(""), ErrorCodeResult(0));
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
    selectDrive(mine);
    EXPECT_EQ(starter.openVaultora(""), ErrorCodeResult(kToolNotFound));
    installTool();
    EXPECT_EQ(starter.openVaultora(""), ErrorCodeResult(0));
    EXPECT_EQ(startedCopy(), (programFolder() / "plugins" / "Vaultora").string());
}

TEST_F(ToolStartSim, NothingToStart) {
    const int n = create("d", plainDrive("KRE0000000001"));
    // No selection: 200111 even with an installed copy.
    installTool();
    EXPECT_EQ(starter.openVaultora(""), ErrorCodeResult(kNoDriveSelected));
    selectDrive(n);
    // An installed copy that cannot be run is not reported as started.
    fs::permissions(programFolder() / "plugins" / "Vaultora", fs::perms(0644));
    EXPECT_EQ(starter.openVaultora(""), ErrorCodeResult(kToolNotFound));
    fs::remove(programFolder() / "plugins" / "Vaultora");
    EXPECT_EQ(starter.openVaultora(""), ErrorCodeResult(kToolNotFound));
    EXPECT_FALSE(fs::exists(marker()));
}

// A copy that ends at once has not started: the trace says why, the
// installed copy starts in its place, and when that ends as well the page
// is told 200137. A copy still running when the watch ends has started, and
// so has one that ends with 0 while another copy runs (holds the tool's
// one-copy lock); ending with 0 while none runs opened nothing.
TEST_F(ToolStartSim, ACopyThatEndsAtOnceIsNotTakenForStarted) {
    const int n = create("d", plainDrive("KRE0000000001"));
    const fs::path installed = programFolder() / "plugins" / "Vaultora";
    struct Case {
        const char* what;
        std::string onDrive;  // empty: no copy on the drive
        std::string inPlugins;
        int code;
        std::vector<std::string> started;  // "drive", "installed", in order
        std::string traced;
        bool copyRuns = false;  // a copy of the tool holds its one-copy lock meanwhile
    } cases[] = {
        {"the loader refuses the drive's copy",
         kLoaderRefuses,
         kRunsOn,
         0,
         {"drive", "installed"},
         "ended at once, with status 127 (the system's loader could not run it)"},
        {"a signal ends the drive's copy",
         kKilled,
         kRunsOn,
         0,
         {"drive", "installed"},
         "ended at once, with status 137 (128 + signal 9: Killed)"},
        {"both copies end at once",
         kLoaderRefuses,
         kLoaderRefuses,
         kToolNotFound,
         {"drive", "installed"},
         "the installed copy " + installed.string() + " ended at once"},
        {"only an installed copy, ending at once",
         "",
         kLoaderRefuses,
         kToolNotFound,
         {"installed"},
         "ended at once, with status 127"},
        {"the drive's copy runs on", kRunsOn, kRunsOn, 0, {"drive"}, "started the drive's copy"},
        {"another copy of the tool runs",
         kEndsWithZero,
         kRunsOn,
         0,
         {"drive"},
         "(it ended at once with 0: a copy of it runs already)",
         true},
        {"the drive's copy ends with 0 while no copy runs",
         kEndsWithZero,
         kRunsOn,
         0,
         {"drive", "installed"},
         "ended at once, with status 0, and no copy of it runs"},
        {"both copies end with 0 while no copy runs",
         kEndsWithZero,
         kEndsWithZero,
         kToolNotFound,
         {"drive", "installed"},
         "the installed copy " + installed.string() +
             " ended at once, with status 0, and no copy of it runs"},
    };
    WatchedToolMagican m(std::chrono::milliseconds(1000));
    m.getLocalDiskInfo();
    ASSERT_EQ(m.setTargetPhysicalDisk(n), ErrorCodeResult(0));
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path marker = scratch() / ("started-" + std::to_string(++i) + ".txt");
        ScopedEnv markerEnv("VAULTORA_TEST_MARKER", marker.string());
        ASSERT_TRUE(drivesim::writeCdArea(
            open("d")->cdromImagePath(),
            drivesim::makeIsoImage(c.onDrive.empty() ? std::vector<drivesim::IsoImageFile>{}
                                                     : std::vector<drivesim::IsoImageFile>{
                                                           {"Vaultora;1", c.onDrive, ""}})));
        fs::create_directories(installed.parent_path());
        std::ofstream(installed) << c.inPlugins;
        fs::permissions(installed, fs::perms(0755));

        const auto lock = platform::NamedLock::open(kToolInstanceLock);
        ASSERT_TRUE(lock);
        std::optional<platform::NamedLockGuard> running;
        if (c.copyRuns) {
            running.emplace(*lock, std::chrono::milliseconds(0));
            ASSERT_TRUE(running->owned());
        }

        devicetest::TraceCapture trace;
        EXPECT_EQ(m.openVaultora(""), ErrorCodeResult(c.code));
        std::vector<std::string> started;
        std::ifstream notes(marker);
        for (std::string line; std::getline(notes, line);)
            started.push_back(line == installed.string() ? "installed" : "drive");
        EXPECT_EQ(started, c.started);
        EXPECT_NE(trace.text().find(c.traced), std::string::npos) << trace.text();
        std::ofstream(marker.string() + ".end");  // the copies that run on end now
    }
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

}  // namespace sealcore
