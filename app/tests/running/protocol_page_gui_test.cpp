// The built program on simulated drives with the protocol page, driven the
// way a user drives it: buttons clicked on the page, drives pulled and
// plugged in. What happened is read from the page, from the drives, from the
// X server and from the program's files; screenshots of the whole screen are
// saved at each step.
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <fstream>

#include "bridge_test_keys.h"
#include "drivesim/drive.h"
#include "running_app.h"
#include "test_files.h"
#include "x11_windows.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace apptest {
namespace {

// text as a script string literal.
QString quoted(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

constexpr char kTravel[] = "KRE24010000000001";
constexpr char kVault[] = "KRH24010000000002";
constexpr char kTitle[] = "Belkara_Quindle_ZUZU";

class ProtocolPage : public ::testing::Test {
  protected:
    ProtocolPage() { fs::create_directories(root()); }

    fs::path root() const { return scene_.path() / "drives"; }

    void createDrives() {
        drivesim::DriveSpec travel;
        travel.serial = kTravel;
        travel.label = "TRAVEL";
        drivesim::DriveSpec vault;
        vault.serial = kVault;
        vault.label = "VAULT";
        vault.capacityBytes = 2000398934016ull;
        vault.password = "open sesame";
        std::string error;
        ASSERT_TRUE(drivesim::createDrive(root(), "travel", travel, &error)) << error;
        ASSERT_TRUE(drivesim::createDrive(root(), "vault", vault, &error)) << error;
    }

    std::unique_ptr<drivesim::Drive> drive(const std::string& name) {
        return drivesim::Drive::open(root(), name);
    }

    void start() {
        app_ = std::make_unique<RunningApp>(program_, scene_.path() / "session");
        ASSERT_TRUE(app_->started());
        ASSERT_TRUE(app_->pageConnected()) << app_->page().lastError().toStdString();
    }

    QJsonValue js(const QString& expression) {
        const std::optional<QJsonValue> value = app_->page().evaluate(expression);
        EXPECT_TRUE(value) << app_->page().lastError().toStdString();
        return value.value_or(QJsonValue());
    }

    bool waitFor(const QString& condition) {
        const bool met = app_->page().waitFor(condition);
        EXPECT_TRUE(met) << app_->page().lastError().toStdString();
        return met;
    }

    // Clicks a button of the card of the drive with that serial number,
    // after typing text into the card's input of that class when given.
    void onCard(const char* serial, const char* action, const char* input = nullptr,
                const QString& text = QString()) {
        QString typing;
        if (input) {
            typing = QStringLiteral("c.querySelector('input.%1').value = %2;")
                         .arg(QLatin1String(input), quoted(text));
        }
        EXPECT_TRUE(
            js(QStringLiteral("(() => { const c = document.querySelector("
                              "'.drive[data-serial=\"%1\"]'); %2"
                              "c.querySelector('[data-action=%3]').click(); return true; })()")
                   .arg(QLatin1String(serial), typing, QLatin1String(action)))
                .toBool());
    }

    // The reply to the count-th request of method (from 1), once it came.
    QJsonObject reply(const char* method, int count) {
        const QString replies =
            QStringLiteral("protocolPage.replies.filter(r => r.method === '%1')").arg(method);
        if (!waitFor(replies + QStringLiteral(".length >= %1").arg(count))) return {};
        return js(replies + QStringLiteral("[%1].reply").arg(count - 1)).toObject();
    }

    int cards() { return js("document.querySelectorAll('.drive').length").toInt(-1); }

    TestFolder scene_;
    ScopedEnv rootEnv_{"DRIVESIM_ROOT", (scene_.path() / "drives").string()};
    bridgetest::KeysFile keys_;
    ProgramFolder program_;
    std::unique_ptr<RunningApp> app_;
};

TEST_F(ProtocolPage, ListsUnlocksReadsSmartErasesAndFollowsThePlugs) {
    createDrives();
    start();
    ASSERT_TRUE(waitFor("protocolPage.drives.length === 2 && protocolPage.firstListShownAt > 0"));
    EXPECT_EQ(2, cards());
    EXPECT_EQ("locked", js(QStringLiteral("document.querySelector('.drive[data-serial=\"%1\"] "
                                          ".badge').textContent")
                               .arg(kVault))
                            .toString());
    EXPECT_EQ(kTravel, js("protocolPage.drives[0].SerialNo").toString().toStdString());
    saveScreen("app-drive-list");

    // The locked drive has no volume: pulled and plugged in again, the page
    // hears of each once, and lists it no more, then again.
    const QString deviceChanges =
        "protocolPage.pushes.filter(p => p.event === 'notifyChanged' && "
        "p.data.type === 'DeviceChange')";
    const QString statuses = deviceChanges + ".map(p => p.data.datas.status).join()";
    ASSERT_EQ("", js(statuses).toString());
    const auto pulled = std::chrono::steady_clock::now();
    ASSERT_TRUE(drive("vault")->detach());
    ASSERT_TRUE(waitFor(statuses + " === '0' && protocolPage.drives.length === 1"));
    EXPECT_LT(std::chrono::steady_clock::now() - pulled, 1s);
    // No drive was selected: the removal says so with an empty serial number.
    const QJsonObject removal = js(deviceChanges + "[0].data.datas").toObject();
    EXPECT_EQ(1, removal["remove"].toInt(-1));
    EXPECT_EQ("", removal["sn"].toString(QStringLiteral("none")).toStdString());
    EXPECT_EQ(1, cards());
    ASSERT_TRUE(drive("vault")->attach());
    ASSERT_TRUE(waitFor(statuses + " === '0,1' && protocolPage.drives.length === 2"));
    EXPECT_EQ(2, cards());

    // A wrong password leaves the drive locked and counts; the right one opens it.
    onCard(kVault, "unlock", "password", "wrong guess");
    EXPECT_NE(0, reply("loginDisk", 1)["datas"].toObject()["ErrorCode"].toInt());
    EXPECT_TRUE(drive("vault")->info().locked);
    EXPECT_EQ(1u, drive("vault")->info().failedUnlocks);
    onCard(kVault, "unlock", "password", "open sesame");
    EXPECT_EQ(0, reply("loginDisk", 2)["datas"].toObject()["ErrorCode"].toInt(-1));
    EXPECT_FALSE(drive("vault")->info().locked);
    waitFor(QStringLiteral("document.querySelector('.drive[data-serial=\"%1\"] .badge')"
                           ".textContent === 'unlocked'")
                .arg(kVault));
    // Unlocked, its volume arrives: the third notice, after none repeated.
    ASSERT_TRUE(waitFor(statuses + ".startsWith('0,1,1')"));
    EXPECT_EQ("0,1,1", js(statuses).toString());

    // SMART of the other drive: selected first, then read.
    onCard(kTravel, "smart");
    const QJsonObject smart = reply("getSmartLogInfo", 1);
    EXPECT_EQ(0, smart["code"].toInt(-1));
    EXPECT_EQ("Query SMART Info Success", smart["message"].toString().toStdString());
    EXPECT_EQ(0, smart["datas"].toObject()["ErrorCode"].toInt(-1));
    // Selected twice: the locked drive for its unlock, this one for SMART.
    EXPECT_EQ(2, js("protocolPage.replies.filter(r => r.method === 'SetTargetPhysicalDisk')"
                    ".length")
                     .toInt());
    EXPECT_EQ(js(QStringLiteral("Number(document.querySelector('.drive[data-serial=\"%1\"]')"
                                ".dataset.number)")
                     .arg(kTravel))
                  .toInt(-2),
              js("protocolPage.selected").toInt(-3));
    saveScreen("app-smart");

    // An erase, its progress pushed as it goes; the volume is empty afterwards.
    const fs::path volume = drive("travel")->mountPoint();
    std::ofstream(volume / "holiday.jpg") << "pictures";
    onCard(kTravel, "erase");
    ASSERT_TRUE(
        waitFor("protocolPage.pushes.some(p => p.event === 'dataChanged' && "
                "p.data.type === 0 && p.data.datas.status === 2)"));
    const QJsonArray progress =
        js("protocolPage.pushes.filter(p => p.event === 'dataChanged').map(p => p.data)").toArray();
    ASSERT_GE(progress.size(), 3);
    EXPECT_EQ(0, progress.first()["datas"]["status"].toInt(-1));
    EXPECT_EQ(2, progress.last()["datas"]["status"].toInt(-1));
    EXPECT_EQ(0, progress.last()["code"].toInt(-1));
    EXPECT_GE(js("protocolPage.pushes.filter(p => p.event === 'dataChanged' && "
                 "p.data.datas.status === 1).length")
                  .toInt(),
              1);
    EXPECT_EQ(0, reply("eraseDisk", 1)["code"].toInt(-1));
    EXPECT_EQ("100", js("document.getElementById('progress').dataset.percent").toString());
    EXPECT_FALSE(fs::exists(drive("travel")->mountPoint() / "holiday.jpg"));
    saveScreen("app-erase-done");

    // The selected drive is pulled: the page hears of it, is told it went,
    // and lists what is left; plugged in again, it is listed again.
    // The erase took the volume away and mounted it again: one notice each.
    ASSERT_TRUE(waitFor(statuses + " === '0,1,1,0,1'"));
    const int before = js(deviceChanges + ".length").toInt();
    const QString later = QStringLiteral("%1.slice(%2)").arg(deviceChanges).arg(before);
    ASSERT_TRUE(drive("travel")->detach());
    // One notice for the volume and the disk: it finds the selected drive gone.
    ASSERT_TRUE(waitFor(later + ".length === 1 && protocolPage.drives.length === 1"));
    const QJsonObject gone = js(later + "[0].data.datas").toObject();
    EXPECT_EQ(0, gone["status"].toInt(-1));
    EXPECT_EQ(1, gone["remove"].toInt(-1));
    EXPECT_EQ(kTravel, gone["sn"].toString().toStdString());
    EXPECT_EQ(1, cards());
    saveScreen("app-drive-pulled");
    ASSERT_TRUE(drive("travel")->attach());
    ASSERT_TRUE(waitFor(later + ".map(p => p.data.datas.status).join() === '0,1' && "
                                "protocolPage.drives.length === 2"));
    EXPECT_EQ(2, cards());
    saveScreen("app-drive-back");
    // The window's own messages reach the program's log; the passwords do not.
    const std::string log = program_.log();
    EXPECT_NE(std::string::npos, log.find("Detect New Device"));
    EXPECT_NE(std::string::npos, log.find("loginDisk"));
    EXPECT_EQ(std::string::npos, log.find("open sesame"));
    EXPECT_EQ(std::string::npos, log.find("wrong guess"));
}

TEST_F(ProtocolPage, WindowCommandsASecondStartAndClosing) {
    createDrives();
    FakeTrayHost tray;
    ASSERT_TRUE(tray.owning());
    start();
    ASSERT_TRUE(waitFor("protocolPage.drives.length === 2"));
    EXPECT_EQ(WindowState::Shown, windowState(kTitle));
    const std::string log = program_.log();
    EXPECT_NE(std::string::npos, log.find("View Rect 2K")) << log;
    EXPECT_NE(std::string::npos, log.find("release version:1.")) << log;

    // To the tray: the window goes; a second start brings it back and ends.
    EXPECT_TRUE(
        js("document.querySelector('[data-window=hideWindowSystemTray]').click(), true").toBool());
    for (int i = 0; i < 200 && windowState(kTitle) != WindowState::Hidden; ++i) QThread::msleep(50);
    EXPECT_EQ(WindowState::Hidden, windowState(kTitle));
    EXPECT_EQ(1, app_->startAgain(60s).value_or(-1));
    for (int i = 0; i < 200 && windowState(kTitle) != WindowState::Shown; ++i) QThread::msleep(50);
    EXPECT_EQ(WindowState::Shown, windowState(kTitle));

    // Reload: the start page anew, asking for the drives again.
    EXPECT_TRUE(js("window.marker = 1, true").toBool());
    EXPECT_TRUE(js("document.querySelector('[data-window=reloadWindow]').click(), true").toBool());
    ASSERT_TRUE(
        waitFor("window.marker === undefined && window.protocolPage && "
                "protocolPage.drives.length === 2"));
    EXPECT_EQ("/index.html", js("location.pathname").toString().toStdString());
    saveScreen("app-reloaded");

    // Close ends the program normally.
    app_->page().evaluate("document.querySelector('[data-window=closeWindow]').click(), true");
    EXPECT_EQ(0, app_->waitForExit(30s).value_or(-1));
    EXPECT_EQ(WindowState::Missing, windowState(kTitle));
}

TEST_F(ProtocolPage, ACrashLeavesItsReport) {
    start();
    ASSERT_TRUE(waitFor("protocolPage.replies.some(r => r.method === 'getLocalDiskInfo')"));
    ASSERT_EQ(0, ::kill(app_->pid(), SIGSEGV));
    EXPECT_EQ(128 + SIGSEGV, app_->waitForExit(30s).value_or(-1));
    const std::string report = readFile(program_.path() / "debug.dmp");
    EXPECT_NE(std::string::npos, report.find("signal: SIGSEGV")) << report;
    EXPECT_NE(std::string::npos, report.find("stack:")) << report;
    EXPECT_NE(std::string::npos, report.find("Belkara_Quindle_ZUZU")) << report;
}

}  // namespace
}  // namespace apptest
