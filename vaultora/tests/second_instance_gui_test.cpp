// The real program twice on one X server: the second copy ends at once and
// the first goes on with its one window.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QScreen>
#include <fstream>
#include <sstream>

#include "device/tests/bridge_test_keys.h"
#include "device/tool/tool_instance.h"
#include "drivesim/drive.h"
#include "platform/named_ipc.h"
#include "platform/process.h"
#include "settings/app_registry.h"
#include "tool_gui_support.h"

using namespace vaultora_test;

namespace {

// Whether a process holds a flock on the file with that inode (/proc/locks
// lists "n: FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> ...").
bool HoldsFlock(pid_t pid, ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, owner, device;
        fields >> number >> kind >> mode >> access >> owner >> device;
        if (kind != "FLOCK" || owner != std::to_string(pid)) continue;
        if (device.substr(device.rfind(':') + 1) == std::to_string(inode)) return true;
    }
    return false;
}

bool FirstCopyHoldsTheLock(pid_t pid, const std::filesystem::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && HoldsFlock(pid, st.st_ino);
}

}  // namespace

TEST(SecondInstance, EndsAtOnceWhileTheFirstRuns) {
    GuiApp();
    TestFolder folder;
    auto run = folder.path() / "run";
    std::filesystem::create_directories(run);
    ::chmod(run.c_str(), 0700);
    ScopedEnv runtime("XDG_RUNTIME_DIR", run.string());
    ScopedEnv config("XDG_CONFIG_HOME", (folder.path() / "config").string());
    ScopedEnv sim("DRIVESIM_ROOT", (folder.path() / "drives").string());
    ScopedEnv lang("LANG", "en_US.UTF-8");
    bridgetest::KeysFile keys;  // without the channel key the window would hold an alert
    ASSERT_TRUE(drivesim::createDrive(folder.path() / "drives", "travel", {}));
    // The program's own settings: the agreement was accepted, no viewer opens.
    ASSERT_TRUE(vaultora::AppRegistry("Vaultora").SetDisclaimer());

    const std::string program =
        qEnvironmentVariable("OUR_OUT_DIR").toStdString() + "/plugins/Vaultora";
    auto first = platform::process::start({program});
    ASSERT_TRUE(first);
    const auto lockFile = platform::namedLockPath("Vaultora");
    ASSERT_TRUE(WaitFor([&] { return FirstCopyHoldsTheLock(*first, lockFile); }));

    auto second = platform::process::start({program});
    ASSERT_TRUE(second);
    EXPECT_EQ(platform::process::wait(*second, std::chrono::seconds(60)), 0);
    EXPECT_EQ(platform::process::wait(*first, std::chrono::milliseconds(0)), std::nullopt)
        << "the first copy runs on";
    // The device library takes a copy that ends with 0 at once for started
    // only while it sees one run.
    EXPECT_TRUE(sealcore::ToolCopyRuns());

    // Its main window comes up after the first scan; nothing of the second copy.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPoint probe = screen->geometry().center() + QPoint(400, 0);  // beyond the splash
    QImage shot;
    EXPECT_TRUE(WaitFor([&] {
        shot = screen->grabWindow(0).toImage();
        // The page is white; the bare screen is not (Xvfb's root is patterned).
        for (int dx = 0; dx < 4; ++dx) {
            for (int dy = 0; dy < 4; ++dy) {
                if (shot.pixelColor(probe + QPoint(dx, dy)) != QColor(Qt::white)) return false;
            }
        }
        return true;
    }));
    shot.save(ScreenshotPath("vaultora_tool_second_instance_screen.png"));
    EXPECT_TRUE(WaitFor(ProgramListsDrives)) << "it lists the simulated drive";

    ::kill(*first, SIGTERM);
    EXPECT_TRUE(platform::process::wait(*first, std::chrono::seconds(60)));
    EXPECT_FALSE(sealcore::ToolCopyRuns());
}
