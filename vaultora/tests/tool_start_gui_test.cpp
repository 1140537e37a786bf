// The device library starts the tool for a drive whose own copy on the
// CD-ROM area cannot run (the image carries no permission bits, so a mount
// may show it without its execute bits): the installed copy in plugins/
// comes up on this X server instead, the trace says so, and a user's click
// on its close button ends it.
#include <unistd.h>

#include <QImage>
#include <QScreen>
#include <string>

#include "device/operations/tool_start.h"
#include "device/report/device_errors.h"
#include "device/tests/bridge_test_keys.h"
#include "device/tests/device_test_support.h"
#include "drivesim/drive.h"
#include "drivesim/iso_image.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "settings/app_registry.h"
#include "tool_gui_support.h"

using namespace vaultora_test;

namespace {

namespace fs = std::filesystem;

// Where the started tool's close button is on the screen: its window is
// centred, 900 x 700 within a shadow of 10; the button (32 wide, 18 from
// the right edge) stands in the middle of the 72-pixel caption row.
QPoint ToolCloseButton() {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint window = screen.center() - QPoint(920 / 2, 720 / 2);
    return window + QPoint(10 + 900 - 18 - 16, 10 + 36);
}

}  // namespace

TEST(ToolStart, ADriveCopyThatCannotRunStartsTheInstalledTool) {
    GuiApp();
    ASSERT_TRUE(guitest::xinput::available());
    TestFolder folder;
    const fs::path run = folder.path() / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms(0700));
    ScopedEnv runtime("XDG_RUNTIME_DIR", run.string());
    ScopedEnv config("XDG_CONFIG_HOME", (folder.path() / "config").string());
    const fs::path drives = folder.path() / "drives";
    ScopedEnv sim("DRIVESIM_ROOT", drives.string());
    ScopedEnv lang("LANG", "en_US.UTF-8");
    bridgetest::KeysFile keys;
    ASSERT_TRUE(drivesim::createDrive(drives, "photos", {}));
    // The started tool's settings: the agreement was accepted.
    ASSERT_TRUE(vaultora::AppRegistry("Vaultora").SetDisclaimer());

    // The tool's copy on the drive, shown without its execute bits.
    auto drive = drivesim::Drive::open(drives, "photos");
    ASSERT_TRUE(drive);
    ASSERT_TRUE(drivesim::writeCdArea(drive->cdromImagePath(),
                                      drivesim::makeIsoImage({{"Vaultora;1", "#!/bin/sh\n", ""}})));
    const auto cd = drive->info().cdVolume;
    ASSERT_TRUE(cd);
    const fs::path onDrive = sealcore::FindToolIn(cd->mountPoint);
    ASSERT_FALSE(onDrive.empty());
    fs::permissions(onDrive, fs::perms(0444));

    // The build's installation carries the tool where the fallback looks.
    const fs::path out = qEnvironmentVariable("OUR_OUT_DIR").toStdString();
    platform::setProgramFolder(out);
    const fs::path built = sealcore::InstalledToolPath();
    platform::setProgramFolder({});
    ASSERT_EQ(built, out / "plugins" / "Vaultora");
    ASSERT_TRUE(fs::is_regular_file(built)) << built;
    ASSERT_EQ(::access(built.c_str(), X_OK), 0) << built;
    // Started here from a program folder of the test's, so that it is told
    // apart from other tests' copies.
    const fs::path installed = folder.path() / "app" / sealcore::kToolFolder / "Vaultora";
    fs::create_directories(installed.parent_path());
    fs::copy_file(built, installed);
    // It finds this build's simulated drives, which an installation keeps
    // beside plugins/ (it needs no other library of ours).
    ScopedEnv libraries("LD_LIBRARY_PATH", qEnvironmentVariable("OUR_OUT_DIR").toStdString());
    platform::setProgramFolder(folder.path() / "app");
    {
        devicetest::TraceCapture trace;
        EXPECT_EQ(sealcore::ToolStartOperation().Run(drive->info().number).error,
                  sealcore::kDeviceOk);
        const std::string text = trace.text();
        EXPECT_NE(text.find("the drive's copy " + onDrive.string() + " could not be started"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("started the installed copy " + installed.string()), std::string::npos)
            << text;
    }
    platform::setProgramFolder({});
    ASSERT_TRUE(WaitFor([&] { return !platform::process::findByPath(installed).empty(); }));

    // Its main window comes up after its first scan: white where the
    // splash window does not reach; then its card slides to the middle.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPoint probe = screen->geometry().center() + QPoint(400, 0);
    QImage shot;
    EXPECT_TRUE(WaitFor([&] {
        const QImage before = shot;
        shot = screen->grabWindow(0).toImage();
        return shot.pixelColor(probe) == QColor(Qt::white) &&
               shot.pixelColor(probe + QPoint(3, 3)) == QColor(Qt::white) && shot == before;
    }));
    shot.save(ScreenshotPath("vaultora_tool_started_installed_copy.png"));
    EXPECT_TRUE(WaitFor(ProgramListsDrives)) << "it lists the simulated drive";

    ASSERT_TRUE(guitest::xinput::moveTo(ToolCloseButton()));
    ASSERT_TRUE(guitest::xinput::clickHere());
    const bool ended = WaitFor([&] { return platform::process::findByPath(installed).empty(); });
    EXPECT_TRUE(ended) << "the close button ends it";
    if (!ended)
        platform::process::stop(platform::process::findByPath(installed), std::chrono::seconds(5));
}
