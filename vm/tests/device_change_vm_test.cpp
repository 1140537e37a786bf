// Plug and pull of the drive as the page learns of them on a user's machine:
// the frameless window's device watch (udev and the mount table of the
// machine's real kernel) signals the router, which pushes "DeviceChange" to
// the page, with the real plugin and device library behind the router.
#include <gtest/gtest.h>
#include <json/json.h>

#include <QApplication>
#include <QtTest/QTest>
#include <atomic>
#include <thread>

#include "basalt/hesk_system.h"
#include "device/tests/device_test_support.h"
#include "hostrack/qt_plugins_manager.h"
#include "real_drive.h"
#include "router/tests/helpers/router_harness.h"
#include "testsupport/test_folder.h"
#include "widgets/qwidget_base.h"
#include "widgets/tests/offscreen_app.h"

namespace {

namespace fs = std::filesystem;
using devicetest::ParseJson;

class WindowOnRealKernel : public vmtest::RealDrive {
  protected:
    void SetUp() override {
        ASSERT_EQ(getenv("DRIVESIM_ROOT"), nullptr) << "this test is for the real backends";
        offscreenApp();
        fs::create_directories(scratch_.path() / "tmp");
        CHeskSystem::getHeskInstance()->Initialize(0);
        QtPluginsManager::getInstance()->loadAllPlugins();
        ASSERT_NE(QtPluginsManager::getInstance()->getPlugin("Diskleaf"), nullptr);
    }
    void TearDown() override { harness.stop(); }

    // The "datas" of each DeviceChange pushed so far.
    std::vector<Json::Value> deviceChanges() {
        std::vector<Json::Value> out;
        for (const auto& push : harness.recorder.pushes()) {
            Json::Value v = ParseJson(push.text);
            if (push.event == "notifyChanged" && v["type"] == "DeviceChange")
                out.push_back(v["datas"]);
        }
        return out;
    }
    bool waitForDeviceChanges(size_t count) {
        return QTest::qWaitFor([&] { return deviceChanges().size() >= count; }, 60000);
    }

  private:
    TestFolder scratch_;
    ScopedEnv programEnv_{"OUR_PROGRAM_DIR", programFolder()};
    ScopedEnv configEnv_{"XDG_CONFIG_HOME", (scratch_.path() / "config").string()};
    ScopedEnv tmpEnv_{"TMPDIR", (scratch_.path() / "tmp").string()};
    ScopedEnv dataEnv_{"XDG_DATA_HOME", (scratch_.path() / "data").string()};

  protected:
    routertest::Harness harness{scratch_.path() / "tmp"};
};

// Each step waits for its own push, so a second push of a step would stand
// before the next step's: the last plug shows that the pull made one.
TEST_F(WindowOnRealKernel, PlugAndPullReachThePageAsOneDeviceChangeEach) {
    drivesim::DriveSpec spec;
    spec.serial = "KRE2024000077";
    make(spec);
    layExfatVolume("Belkara");
    harness.start();
    QWidgetBase window;
    // As the main window connects them.
    QObject::connect(&window, &QWidgetBase::windowDeviceChange, &harness.router(),
                     &ApiRouter::onWindowDeviceChange, Qt::DirectConnection);

    // The window reads its events as they come while the drive arrives.
    vmtest::Plugged units;
    std::atomic<bool> plugged{false};
    std::thread plugging([&] {
        units = plug();
        plugged = true;
    });
    const bool arrived = QTest::qWaitFor([&] { return plugged.load(); }, 120000);
    plugging.join();
    ASSERT_TRUE(arrived);
    ASSERT_TRUE(waitForDeviceChanges(1));
    harness.ask(R"({"method":"getLocalDiskInfo","params":[]})");
    EXPECT_EQ(ParseJson(harness.ask(R"({"method":"SetTargetPhysicalDisk","params":[)" +
                                    std::to_string(units.driveNumber) + "]}"))["code"],
              0);

    bind(false);
    ASSERT_TRUE(waitForDeviceChanges(2));
    bind(true);
    ASSERT_TRUE(waitForDeviceChanges(3));
    const auto changes = deviceChanges();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0]["status"], 1) << changes[0];
    // The pull took the selected drive away: the page is told which.
    EXPECT_EQ(changes[1]["status"], 0) << changes[1];
    EXPECT_EQ(changes[1]["remove"], 1) << changes[1];
    EXPECT_EQ(changes[1]["sn"], "KRE2024000077") << changes[1];
    EXPECT_EQ(changes[1]["removeIndex"], units.driveNumber) << changes[1];
    EXPECT_EQ(changes[2]["status"], 1) << changes[2];
}

}  // namespace
