// The built program on simulated drives with the protocol page, driven the
// way a user drives it: the pointer and the keyboard of the X server on the
// page's controls (so a control that the window takes for its drag band does
// nothing, as it would for a user), drives pulled and plugged in. What
// happened is read from the page, from the drives, from the X server and from
// the program's files; screenshots of the whole screen are saved at each step.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "app/tests/support/running_app.h"
#include "app/tests/support/test_files.h"
#include "app/tests/support/x11_windows.h"
#include "device/tests/bridge_test_keys.h"
#include "drivesim/drive.h"
#include "platform/file_tree.h"
#include "testsupport/gated_folder.h"
#include "testsupport/x_input.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace apptest {
namespace {

// text as a script string literal.
QString quoted(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The element of the progress bar of one kind of operation (0 erase, 2 scan,
// 3 firmware update, 4 backup), or one inside it, as a script expression.
QString barElement(int type, const char* inside = "") {
    return QStringLiteral("document.querySelector('.bar[data-type=\"%1\"] %2')")
        .arg(type)
        .arg(QLatin1String(inside));
}

QString percentOf(int type) {
    return barElement(type) + QStringLiteral(".dataset.percent");
}

constexpr char kTravel[] = "KRE24010000000001";
constexpr char kVault[] = "KRH24010000000002";
constexpr char kOlder[] = "KRE24010000000003";
constexpr char kTitle[] = "Belkara_Quindle_ZUZU";

// Asks done until it holds. The deadline only keeps a broken test from
// hanging; nothing is timed by it.
bool until(const std::function<bool()>& done, std::chrono::milliseconds deadline = 60s) {
    const QDeadlineTimer timer(deadline);
    while (!done()) {
        if (timer.hasExpired()) return false;
        QThread::msleep(20);
    }
    return true;
}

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

    // Two drives of the first edition (the packages' customer code): "travel"
    // at the bridge firmware the carried packages update (V2.04.03), "older"
    // older than the version they bring.
    void createFirstEditionDrives() {
        drivesim::DriveSpec travel;
        travel.serial = kTravel;
        travel.label = "TRAVEL";
        travel.firmwareVersion = "KRV70B07";
        drivesim::DriveSpec older = travel;
        older.serial = kOlder;
        older.label = "OLDER";
        older.bridgeVersion = "V1.04.09";
        std::string error;
        ASSERT_TRUE(drivesim::createDrive(root(), "travel", travel, &error)) << error;
        ASSERT_TRUE(drivesim::createDrive(root(), "older", older, &error)) << error;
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

    // Where the centre of the element that selector finds lies, in the page
    // and on the screen, once it is scrolled into view.
    struct Place {
        QPointF inPage;
        QPoint onScreen;
    };
    std::optional<Place> place(const QString& selector) {
        const std::optional<QRect> window = windowGeometry(kTitle);
        if (!window) return std::nullopt;
        const QJsonArray at =
            js(QStringLiteral("(() => { const e = document.querySelector(%1); if (!e) return [];"
                              " e.scrollIntoView({block: 'nearest'});"
                              " const r = e.getBoundingClientRect();"
                              " return [r.left + r.width / 2, r.top + r.height / 2, innerWidth]; "
                              "})()")
                   .arg(quoted(selector)))
                .toArray();
        if (at.size() != 3) return std::nullopt;
        const QPointF inPage(at[0].toDouble(), at[1].toDouble());
        const double scale = window->width() / at[2].toDouble();
        return Place{inPage, window->topLeft() + (inPage * scale).toPoint()};
    }

    std::optional<QPoint> onScreen(const QString& selector) {
        const std::optional<Place> at = place(selector);
        if (!at) return std::nullopt;
        return at->onScreen;
    }

    // A user's click on the element: the pointer there, a press and a release.
    // The press waits until the page has the element under the pointer, as a
    // user looks before pressing: on a busy machine the page may change
    // between reading the place and the pointer's arrival.
    void click(const QString& selector) {
        const auto underThePointer = [&] {
            const std::optional<Place> at = place(selector);
            return at && guitest::xinput::moveTo(at->onScreen) &&
                   js(QStringLiteral("(() => { const e = document.querySelector(%1),"
                                     " h = document.elementFromPoint(%2, %3);"
                                     " return !!e && !!h && (e === h || e.contains(h)); })()")
                          .arg(quoted(selector))
                          .arg(at->inPage.x())
                          .arg(at->inPage.y()))
                       .toBool();
        };
        ASSERT_TRUE(until(underThePointer))
            << selector.toStdString() << " is not under the pointer";
        ASSERT_TRUE(guitest::xinput::clickHere());
    }

    // Picks the entry after the chosen one from a drop-down list, as a user
    // does: a click opens the list, Down and Return pick. The keys go to the
    // list once it is open, and the call ends once it has closed: on a busy
    // machine it opens late, and a list still open would take the next click.
    void pickNext(const QString& selector) {
        const int popups = popupsShown();
        click(selector);
        ASSERT_TRUE(until([&] { return popupsShown() > popups; }))
            << selector.toStdString() << ": the list did not open";
        ASSERT_TRUE(guitest::xinput::key("Down") && guitest::xinput::key("Return"));
        ASSERT_TRUE(until([&] { return popupsShown() <= popups; }))
            << selector.toStdString() << ": the list stayed open";
    }

    // Clicks into an input, empty, and types text.
    void type(const QString& selector, const std::string& text) {
        EXPECT_TRUE(
            js(QStringLiteral("document.querySelector(%1).value = '', true").arg(quoted(selector)))
                .toBool());
        click(selector);
        ASSERT_TRUE(waitFor(QStringLiteral("document.activeElement === document.querySelector(%1)")
                                .arg(quoted(selector))));
        ASSERT_TRUE(guitest::xinput::type(text));
        ASSERT_TRUE(waitFor(QStringLiteral("document.querySelector(%1).value === %2")
                                .arg(quoted(selector), quoted(QString::fromStdString(text)))));
    }

    static QString card(const char* serial, const char* inside) {
        return QStringLiteral(".drive[data-serial=\"%1\"] %2")
            .arg(QLatin1String(serial), QLatin1String(inside));
    }

    // Clicks a button of the card of the drive with that serial number,
    // after typing text into the card's input of that class when given.
    void onCard(const char* serial, const char* action, const char* input = nullptr,
                const std::string& text = std::string()) {
        if (input) type(card(serial, (std::string("input.") + input).c_str()), text);
        click(card(serial, (std::string("[data-action=") + action + "]").c_str()));
    }

    // The reply to the count-th request of method (from 1), once it came.
    QJsonObject reply(const char* method, int count) {
        const QString replies =
            QStringLiteral("protocolPage.replies.filter(r => r.method === '%1')").arg(method);
        if (!waitFor(replies + QStringLiteral(".length >= %1").arg(count))) return {};
        return js(replies + QStringLiteral("[%1].reply").arg(count - 1)).toObject();
    }

    // Once the program's dialog titled title shows and has the keyboard.
    static bool dialogOpen(const std::string& title) {
        return until(
            [&] { return windowState(title) == WindowState::Shown && hasKeyboardFocus(title); });
    }

    // The whole screen, once what the page shows now has reached it (a busy
    // machine shows a frame late): the page paints a mark, its top left 2 x 2
    // pixels in one of two dark blues near the bar's, and the screen shows
    // the mark only with the frames before it.
    void shot(const char* name) {
        const QJsonArray mark =
            js("(() => { let m = document.getElementById('painted');"
               " if (!m) { m = document.createElement('div'); m.id = 'painted';"
               " m.style.cssText = 'position: fixed; left: 0; top: 0; width: 2px; height: 2px;"
               " z-index: 99999; pointer-events: none'; document.body.appendChild(m); }"
               " const c = m.dataset.shade === 'a' ? [34, 67, 89] : [34, 47, 109];"
               " m.dataset.shade = m.dataset.shade === 'a' ? 'b' : 'a';"
               " m.style.background = `rgb(${c})`; return c; })()")
                .toArray();
        // (The engine may round a colour by a step or two.)
        const auto shown = [&](const QColor& c) {
            return mark.size() == 3 && std::abs(c.red() - mark[0].toInt()) <= 4 &&
                   std::abs(c.green() - mark[1].toInt()) <= 4 &&
                   std::abs(c.blue() - mark[2].toInt()) <= 4;
        };
        if (const std::optional<QRect> window = windowGeometry(kTitle)) {
            until([&] { return shown(screenPixel(window->topLeft())); }, 10s);
        }
        saveScreen(name);
    }

    int cards() { return js("document.querySelectorAll('.drive').length").toInt(-1); }

    // A timed scan of the travel drive (mode 1, from the list as a user picks
    // it), once it runs.
    void startTimedScan() {
        ASSERT_TRUE(
            waitFor("protocolPage.drives.length === 2 && protocolPage.firstListShownAt > 0"));
        pickNext(card(kTravel, "select.scan-mode"));
        ASSERT_TRUE(waitFor(QStringLiteral("document.querySelector(%1).value === '1'")
                                .arg(quoted(card(kTravel, "select.scan-mode")))));
        click(card(kTravel, "[data-action=scan]"));
        ASSERT_TRUE(
            waitFor("protocolPage.pushes.some(p => p.event === 'dataChanged' && "
                    "p.data.type === 2 && p.data.datas.status === 1)"));
    }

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
    shot("app-drive-list");

    // The locked drive has no volume: pulled and plugged in again, the page
    // hears of each once, and lists it no more, then again.
    const QString deviceChanges =
        "protocolPage.pushes.filter(p => p.event === 'notifyChanged' && "
        "p.data.type === 'DeviceChange')";
    const QString statuses = deviceChanges + ".map(p => p.data.datas.status).join()";
    ASSERT_EQ("", js(statuses).toString());
    // (About 300 ms here, 250 of them the plug's settling time; the time is
    // not asserted: a loaded machine or a sanitizer run would make it flaky.)
    ASSERT_TRUE(drive("vault")->detach());
    ASSERT_TRUE(waitFor(statuses + " === '0' && protocolPage.drives.length === 1"));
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
    shot("app-smart");

    // The selected drive's information comes again every few seconds
    // ("DiskInfoChange"): its values go into its card in place, so what is
    // typed there stays.
    std::vector<drivesim::SmartAttribute> warmer = drivesim::defaultSmartAttributes();
    for (drivesim::SmartAttribute& a : warmer) {
        if (a.id == 194) a.raw = 51 | 21ull << 16 | 51ull << 32;  // now 51, lowest 21, highest 51
    }
    const int repliesBefore = js("protocolPage.replies.length").toInt();
    ASSERT_TRUE(drive("travel")->setSmartAttributes(warmer));
    type(card(kTravel, "input.name"), "Reise");
    ASSERT_TRUE(waitFor(QStringLiteral("document.querySelector(%1).textContent.startsWith('51 ')")
                            .arg(quoted(card(kTravel, "dd[data-field=Temperature]")))));
    EXPECT_EQ(51,
              js(QStringLiteral("protocolPage.drives.find(d => d.SerialNo === '%1').Temperature")
                     .arg(kTravel))
                  .toInt());
    // The drive lists answered before still say what they said.
    EXPECT_EQ(0, js(QStringLiteral("protocolPage.replies.slice(0, %1).filter(r => "
                                   "r.method === 'getLocalDiskInfo' && "
                                   "r.reply.datas.some(d => d.Temperature === 51)).length")
                        .arg(repliesBefore))
                     .toInt(-1));
    EXPECT_GE(js(QStringLiteral("protocolPage.replies.slice(0, %1).filter(r => "
                                "r.method === 'getLocalDiskInfo').length")
                     .arg(repliesBefore))
                  .toInt(),
              1);
    EXPECT_EQ("Reise", js(QStringLiteral("document.querySelector(%1).value")
                              .arg(quoted(card(kTravel, "input.name"))))
                           .toString()
                           .toStdString());

    // An erase, its progress pushed as it goes; the volume is empty afterwards.
    const fs::path volume = drive("travel")->mountPoint();
    std::ofstream(volume / "holiday.jpg") << "pictures";
    onCard(kTravel, "erase");
    onCard(kTravel, "erase-confirm");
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
    EXPECT_EQ("100", js(percentOf(0)).toString());
    EXPECT_FALSE(fs::exists(drive("travel")->mountPoint() / "holiday.jpg"));
    shot("app-erase-done");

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
    shot("app-drive-pulled");
    ASSERT_TRUE(drive("travel")->attach());
    ASSERT_TRUE(waitFor(later + ".map(p => p.data.datas.status).join() === '0,1' && "
                                "protocolPage.drives.length === 2"));
    EXPECT_EQ(2, cards());
    shot("app-drive-back");
    // The window's own messages reach the program's log; the passwords do not.
    const std::string log = program_.log();
    EXPECT_NE(std::string::npos, log.find("Detect New Device"));
    EXPECT_NE(std::string::npos, log.find("loginDisk"));
    EXPECT_EQ(std::string::npos, log.find("open sesame"));
    EXPECT_EQ(std::string::npos, log.find("wrong guess"));
}

// Where every input and button of the cards lies on the page.
constexpr char kCardControls[] =
    "JSON.stringify(Array.from(document.querySelectorAll('.drive input, .drive button'),"
    " e => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; }))";

// What a user types into a card, and where the card's controls lie, stays
// while the page hears of other drives and of the selected drive's fresh
// values (a list reload, "DiskInfoChange"): a press while the list reloads is
// still a click on the button under the pointer.
TEST_F(ProtocolPage, CardsKeepTheirPlaceTheirTextAndTheFocusAcrossRefreshes) {
    createDrives();
    drivesim::DriveSpec spare;
    spare.serial = "KRE24010000000009";
    spare.label = "SPARE";
    std::string error;
    ASSERT_TRUE(drivesim::createDrive(root(), "spare", spare, &error)) << error;
    start();
    ASSERT_TRUE(waitFor("protocolPage.drives.length === 3 && protocolPage.firstListShownAt > 0"));
    ASSERT_EQ("KRE24010000000009", js("protocolPage.drives[2].SerialNo").toString().toStdString());
    const QString before = js(kCardControls).toString();
    // Serial numbers read whole, on one line.
    EXPECT_EQ("1,1,1",
              js("Array.from(document.querySelectorAll('dd[data-field=SerialNo]'), dd => {"
                 " const r = document.createRange(); r.selectNodeContents(dd);"
                 " return dd.scrollWidth <= dd.clientWidth ? r.getClientRects().length : 0;"
                 " }).join()")
                  .toString()
                  .toStdString());

    // The locked drive selected: its values come again every few seconds,
    // from a refresh that words them otherwise than the list.
    click(card(kVault, "[data-action=select]"));
    ASSERT_TRUE(waitFor(QStringLiteral("protocolPage.pushes.some(p => p.data && "
                                       "p.data.type === 'DiskInfoChange' && "
                                       "p.data.datas.data[0].SerialNo === '%1')")
                            .arg(kVault)));
    EXPECT_EQ(before.toStdString(), js(kCardControls).toString().toStdString());

    // Half a password typed; the last drive pulled and plugged in again.
    const QString password = quoted(card(kVault, "input.password"));
    type(card(kVault, "input.password"), "open");
    EXPECT_TRUE(
        js(QStringLiteral("document.querySelector(%1).dataset.probe = 'typed', true").arg(password))
            .toBool());
    const int shown = js("protocolPage.listsShown").toInt();
    ASSERT_TRUE(drive("spare")->detach());
    ASSERT_TRUE(waitFor(QStringLiteral("protocolPage.drives.length === 2 && "
                                       "protocolPage.listsShown > %1")
                            .arg(shown)));
    ASSERT_TRUE(drive("spare")->attach());
    ASSERT_TRUE(waitFor("protocolPage.drives.length === 3"));
    // The same box, with its text and the keyboard.
    EXPECT_EQ("typed", js(QStringLiteral("document.querySelector(%1).dataset.probe").arg(password))
                           .toString()
                           .toStdString());
    EXPECT_EQ("open",
              js(QStringLiteral("document.querySelector(%1).value").arg(password)).toString());
    EXPECT_TRUE(
        js(QStringLiteral("document.activeElement === document.querySelector(%1)").arg(password))
            .toBool());
    EXPECT_EQ(before.toStdString(), js(kCardControls).toString().toStdString());
    ASSERT_TRUE(guitest::xinput::type(" sesame"));
    ASSERT_TRUE(waitFor(
        QStringLiteral("document.querySelector(%1).value === 'open sesame'").arg(password)));
    shot("app-card-kept");

    // Unlock pressed, the list reloaded, the button let go: that is a click.
    const std::optional<QPoint> unlock = onScreen(card(kVault, "[data-action=unlock]"));
    ASSERT_TRUE(unlock);
    ASSERT_TRUE(guitest::xinput::moveTo(*unlock) && guitest::xinput::press());
    const int pressed = js("protocolPage.listsShown").toInt();
    ASSERT_TRUE(drive("spare")->detach());
    ASSERT_TRUE(waitFor(QStringLiteral("protocolPage.drives.length === 2 && "
                                       "protocolPage.listsShown > %1")
                            .arg(pressed)));
    ASSERT_TRUE(guitest::xinput::release());
    EXPECT_EQ(0, reply("loginDisk", 1)["datas"].toObject()["ErrorCode"].toInt(-1));
    EXPECT_FALSE(drive("vault")->info().locked);
}

// What a command came to stays readable: a wrong password is told on its
// drive's card, the last reply of each command keeps its row while the list
// reloads after it, and the drive information that comes every few seconds
// is one line in the push log.
TEST_F(ProtocolPage, AWrongPasswordIsToldAndEachCommandKeepsItsLastReply) {
    createDrives();
    start();
    ASSERT_TRUE(waitFor("protocolPage.drives.length === 2 && protocolPage.firstListShownAt > 0"));
    const QString lists =
        "protocolPage.replies.filter(r => r.method === 'getLocalDiskInfo').length";
    const int listed = js(lists).toInt();

    onCard(kVault, "unlock", "password", "wrong guess");
    EXPECT_EQ(200133, reply("loginDisk", 1)["datas"].toObject()["ErrorCode"].toInt());
    // The list reloaded after it; the answer is still to be read.
    ASSERT_TRUE(waitFor(lists + QStringLiteral(" > %1").arg(listed)));
    const QString note = quoted(card(kVault, ".note"));
    EXPECT_EQ("Wrong password: the drive stays locked (200133)",
              js(QStringLiteral("document.querySelector(%1).textContent").arg(note))
                  .toString()
                  .toStdString());
    EXPECT_EQ("rgb(155, 33, 25)",
              js(QStringLiteral("getComputedStyle(document.querySelector(%1)).color").arg(note))
                  .toString()
                  .toStdString());
    EXPECT_EQ("locked", js(QStringLiteral("document.querySelector(%1).textContent")
                               .arg(quoted(card(kVault, ".badge"))))
                            .toString()
                            .toStdString());
    const QString rowText =
        "(m => document.querySelector(`#replies tr[data-method=\"${m}\"]`).textContent)";
    EXPECT_NE(std::string::npos, js(rowText + "('loginDisk')")
                                     .toString()
                                     .toStdString()
                                     .find("ErrorCode 200133 wrong password"));
    EXPECT_EQ(
        "getLocalDiskInfo",
        js("document.querySelector('#replies tr.latest').dataset.method").toString().toStdString());

    // Its row clicked, the reply's whole text shows, and stays through the
    // next list reload.
    click("#replies tr[data-method=loginDisk]");
    ASSERT_TRUE(waitFor("protocolPage.chosenReply === 'loginDisk'"));
    const int again = js(lists).toInt();
    click("#refresh");
    ASSERT_TRUE(waitFor(lists + QStringLiteral(" > %1").arg(again)));
    EXPECT_EQ(200133, QJsonDocument::fromJson(
                          js("document.getElementById('reply').textContent").toString().toUtf8())
                          .object()["ErrorCode"]
                          .toInt());
    EXPECT_EQ("(loginDisk)",
              js("document.getElementById('reply-method').textContent").toString().toStdString());

    // The locked drive is selected now: its information comes again every
    // few seconds, folded into one line of the log.
    const QString infos =
        "protocolPage.pushes.filter(p => p.data && p.data.type === 'DiskInfoChange')";
    ASSERT_TRUE(waitFor(infos + ".length >= 2"));
    // (The lines and the count read at once: the next one may come meanwhile.)
    const QJsonObject log =
        js("({lines: Array.from(document.querySelectorAll('#pushes li'), l => l.textContent)"
           ".filter(t => t.includes('DiskInfoChange')), count: " +
           infos + ".length})")
            .toObject();
    const QJsonArray lines = log["lines"].toArray();
    ASSERT_EQ(1, lines.size());
    EXPECT_TRUE(lines[0].toString().endsWith(
        QStringLiteral("DiskInfoChange ×%1").arg(log["count"].toInt())))
        << lines[0].toString().toStdString() << " after " << log["count"].toInt();
    shot("app-wrong-password");
}

// A disk utility asks before it wipes a drive, where the user sees it.
TEST_F(ProtocolPage, AnEraseIsAskedForFirst) {
    createDrives();
    // A third drive: its card lies below the fold.
    constexpr char kSpare[] = "KRE24010000000009";
    drivesim::DriveSpec spare;
    spare.serial = kSpare;
    spare.label = "SPARE";
    std::string error;
    ASSERT_TRUE(drivesim::createDrive(root(), "spare", spare, &error)) << error;
    start();
    ASSERT_TRUE(waitFor("protocolPage.drives.length === 3 && protocolPage.firstListShownAt > 0"));
    const fs::path photo = drive("travel")->mountPoint() / "holiday.jpg";
    std::ofstream(photo) << "pictures";
    const QString asked = "protocolPage.replies.filter(r => r.method === 'eraseDisk').length";
    const QString confirm = quoted(card(kTravel, ".confirm"));

    click(card(kTravel, "[data-action=erase]"));
    ASSERT_TRUE(waitFor(QStringLiteral("!document.querySelector(%1).hidden").arg(confirm)));
    EXPECT_EQ("Erase drive KRE24010000000001? Everything on it is lost.",
              js(QStringLiteral("document.querySelector(%1).textContent")
                     .arg(quoted(card(kTravel, ".confirm span"))))
                  .toString()
                  .toStdString());
    EXPECT_EQ(0, js(asked).toInt());
    shot("app-erase-asked");
    click(card(kTravel, "[data-action=erase-cancel]"));
    ASSERT_TRUE(waitFor(QStringLiteral("document.querySelector(%1).hidden").arg(confirm)));
    EXPECT_EQ(0, js(asked).toInt());
    EXPECT_TRUE(fs::exists(photo));

    // Under the last card too, the question opens where the user sees it.
    ASSERT_EQ(kSpare, js("protocolPage.drives[2].SerialNo").toString().toStdString());
    const QString lastConfirm = quoted(card(kSpare, ".confirm"));
    click(card(kSpare, "[data-action=erase]"));
    ASSERT_TRUE(waitFor(QStringLiteral("!document.querySelector(%1).hidden").arg(lastConfirm)));
    EXPECT_TRUE(js(QStringLiteral("(() => { const r = document.querySelector(%1)"
                                  ".getBoundingClientRect(), t = document.getElementById("
                                  "'tab-drives').getBoundingClientRect();"
                                  " return r.height > 0 && r.top >= t.top && r.bottom <= t.bottom"
                                  " && r.bottom <= innerHeight; })()")
                       .arg(lastConfirm))
                    .toBool());
    shot("app-erase-asked-last-card");
    click(card(kSpare, "[data-action=erase-cancel]"));
    ASSERT_TRUE(waitFor(QStringLiteral("document.querySelector(%1).hidden").arg(lastConfirm)));
    EXPECT_EQ(0, js(asked).toInt());
}

// A scan the user stopped is told as such, not as a success; an erase asked
// for while it ran is refused on a bar of its own, a second scan beside the
// running scan's bar, which goes on.
TEST_F(ProtocolPage, AScanTheUserStoppedIsNoSuccess) {
    createDrives();
    start();
    // Stopped once it runs.
    startTimedScan();
    const QString scan =
        "protocolPage.pushes.filter(p => p.event === 'dataChanged' && "
        "p.data.type === 2)";

    // An erase asked for meanwhile is refused, the drive being busy: told so,
    // on the erase's own bar, while the scan's bar goes on.
    onCard(kTravel, "erase");
    onCard(kTravel, "erase-confirm");
    EXPECT_EQ(300117, reply("eraseDisk", 1)["code"].toInt());
    ASSERT_TRUE(
        waitFor("protocolPage.pushes.some(p => p.event === 'dataChanged' && "
                "p.data.type === 0)"));
    EXPECT_EQ("disk erase refused · 0%",
              js(barElement(0, ".bar-label") + ".textContent").toString().toStdString());
    EXPECT_EQ("bar-fill failed", js(barElement(0, ".bar-fill") + ".className").toString());
    EXPECT_NE(std::string::npos, js(barElement(0, ".bar-detail") + ".textContent")
                                     .toString()
                                     .toStdString()
                                     .find("code 300117 busy: another operation runs"));
    EXPECT_NE(std::string::npos,
              js("document.querySelector('#replies tr[data-method=eraseDisk]').textContent")
                  .toString()
                  .toStdString()
                  .find("code 300117 busy: another operation runs"));
    const std::string running =
        js(barElement(2, ".bar-label") + ".textContent").toString().toStdString();
    EXPECT_EQ(0u, running.find("disk scan running · ")) << running;
    // The bars in the order of the kinds of operation.
    EXPECT_EQ("0,2", js("Array.from(document.querySelectorAll('.bar'), b => b.dataset.type)"
                        ".join()")
                         .toString()
                         .toStdString());
    shot("app-erase-refused");

    // A second scan: its refusal names no drive and comes as a record of the
    // scan's kind, but the running scan's bar keeps its state and percent.
    const int percent = js(percentOf(2)).toString().toInt();
    onCard(kTravel, "scan");
    // (The running scan answers when it ends.)
    EXPECT_EQ(300117, reply("diskScan", 1)["code"].toInt());
    ASSERT_TRUE(waitFor(scan + ".some(p => p.data.code === 300117)"));
    const std::string beside =
        js(barElement(2, ".bar-label") + ".textContent").toString().toStdString();
    EXPECT_EQ(0u, beside.find("disk scan running · ")) << beside;
    EXPECT_GE(js(percentOf(2)).toString().toInt(), percent);
    EXPECT_EQ("bar-fill ", js(barElement(2, ".bar-fill") + ".className").toString().toStdString());
    EXPECT_FALSE(js(barElement(2, ".bar-note") + ".hidden").toBool());
    const std::string note =
        js(barElement(2, ".bar-note") + ".textContent").toString().toStdString();
    EXPECT_NE(std::string::npos,
              note.find("another disk scan refused: busy: another operation runs (code 300117)"))
        << note;
    shot("app-second-scan-refused");

    click("#stop");
    EXPECT_EQ(100101, reply("diskScan", 2)["code"].toInt());
    ASSERT_TRUE(waitFor(scan + ".some(p => p.data.datas.status === 2)"));
    EXPECT_EQ(100101, js(scan + ".pop().data.code").toInt());
    const std::string label =
        js(barElement(2, ".bar-label") + ".textContent").toString().toStdString();
    EXPECT_EQ(0u, label.find("disk scan stopped by the user · ")) << label;
    EXPECT_EQ("bar-fill stopped", js(barElement(2, ".bar-fill") + ".className").toString());
    EXPECT_EQ("rgb(216, 154, 43)",
              js("getComputedStyle(" + barElement(2, ".bar-fill") + ").backgroundColor")
                  .toString()
                  .toStdString());
    shot("app-scan-stopped");
}

// The window's closing message, once the screen shows it: the window still
// shown, and the lower band that holds the message in the colour of its box.
bool closingMessageShown() {
    const std::optional<QRect> window = windowGeometry(kTitle);
    if (!window) return false;
    const QPoint inBox(window->center().x() - 354, window->bottom() - window->height() / 8 - 10);
    return until(
        [&] {
            return windowState(kTitle) == WindowState::Shown &&
                   screenPixel(inBox) == QColor(0x22, 0x2F, 0x59);
        },
        10s);
}

bool logHolds(const ProgramFolder& program, const std::string& text) {
    return until([&] { return program.log().find(text) != std::string::npos; }, 30s);
}

// A backup of a folder whose one file is served by the test, which holds
// the copy at that file, once it is held there.
class HeldBackup : public ProtocolPage {
  protected:
    void startHeld() {
        ASSERT_TRUE(served_.mounted()) << served_.whyNot();
        createDrives();
        start();
        ASSERT_TRUE(waitFor("protocolPage.drives.length === 2"));
        onCard(kTravel, "select");
        ASSERT_TRUE(waitFor(
            QStringLiteral("document.querySelector(%1) !== null")
                .arg(quoted(QStringLiteral(".drive.selected[data-serial=\"%1\"]").arg(kTravel)))));
        click("[data-tab=backup]");
        fs::create_directories(target());
        type("#backup-source", (scene_.path() / "served" / "Music").string());
        type("#backup-target", target().string());
        click("[data-backup=add]");
        EXPECT_EQ(0, reply("addBackupInfo", 1)["datas"].toObject()["ErrorCode"].toInt(-1));
        click("[data-backup=run]");
        ASSERT_TRUE(served_.reached(60s));
    }

    fs::path target() { return drive("travel")->mountPoint() / "Backup"; }

    GatedFolder served_{scene_.path() / "served", {{"Music/song.ogg", "a song"}}, "Music/song.ogg"};
};

// Closing while a backup copies never leaves the program running without
// its window: the window stays, saying it stops the backup, until the stop
// has reached it (here once the read it waits at returns); then the program
// ends.
TEST_F(HeldBackup, ClosingStopsItWithTheWindowUp) {
    startHeld();
    click("#close");
    ASSERT_TRUE(closingMessageShown());
    EXPECT_TRUE(logHolds(program_, "Stopping the backup before the program closes"));
    saveScreen("app-closing-backup");
    EXPECT_EQ(WindowState::Shown, windowState(kTitle));
    EXPECT_FALSE(app_->waitForExit(0ms));
    served_.open();
    EXPECT_EQ(0, app_->waitForExit(15s).value_or(-1));
    EXPECT_EQ(WindowState::Missing, windowState(kTitle));
    EXPECT_EQ(std::string::npos, program_.log().find("Work left running"));
    // Stopped, the backup leaves the song whole or not at all.
    for (const fs::directory_entry& left : fs::recursive_directory_iterator(target())) {
        if (left.is_directory()) continue;
        EXPECT_EQ(left.path().filename(), "song.ogg");
        EXPECT_EQ("a song", readFile(left.path()));
    }
}

// A stop that does not reach the backup (its read does not return) holds the
// close for a few seconds only: then the window goes and the program ends
// without the backup, which copies nothing more once the read is let through.
TEST_F(HeldBackup, AStopThatDoesNotReachItHoldsTheCloseForSecondsOnly) {
    startHeld();
    click("#close");
    ASSERT_TRUE(closingMessageShown());
    ASSERT_TRUE(logHolds(program_, "Work left running: the program ends without it"));
    EXPECT_TRUE(until([] { return windowState(kTitle) != WindowState::Shown; }));
    // (Until the read returns, the system keeps what is left of the process,
    // its connection to the X server included.)
    served_.open();
    EXPECT_EQ(0, app_->waitForExit(15s).value_or(-1));
    // The song not under its name: at most its temporary copy, which the next
    // backup removes.
    for (const fs::directory_entry& left : fs::recursive_directory_iterator(target())) {
        if (left.is_directory()) continue;
        EXPECT_TRUE(platform::isTemporaryName(left.path().filename().string())) << left.path();
    }
}

// A scan closed as a window manager closes a window (the frame's close
// button): the stop reaches it, and the program ends at once.
TEST_F(ProtocolPage, ClosingDuringAScanStopsItAndTheProgramEnds) {
    createDrives();
    start();
    startTimedScan();
    ASSERT_TRUE(askToClose(kTitle));
    EXPECT_EQ(0, app_->waitForExit(15s).value_or(-1));
    EXPECT_EQ(WindowState::Missing, windowState(kTitle));
    const std::string log = program_.log();
    EXPECT_NE(std::string::npos, log.find("Stopping the disk scan before the program closes"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("Work left running")) << log;
}

// A firmware write is not cut short: closed meanwhile, the window stays up
// and says what it waits for, over the page's own progress; a second start
// brings it forward. Once the write has ended the program closes by itself.
TEST_F(ProtocolPage, ClosingDuringAFirmwareUpdateWaitsForItWithTheWindowUp) {
    // The package carried for the older drive, picked by hand for the other.
    createFirstEditionDrives();
    start();
    ASSERT_TRUE(waitFor("protocolPage.drives.length === 2"));
    click(card(kOlder, "[data-action=fwcheck]"));
    const QJsonObject offer = reply("checkFwUpgrade", 1)["datas"].toObject();
    const std::string package = offer["versionInfo"]["url"].toString().toStdString();
    ASSERT_TRUE(fs::exists(package)) << package;
    click(card(kTravel, "[data-action=fwfile]"));
    ASSERT_TRUE(dialogOpen("Open Firmware"));
    ASSERT_TRUE(guitest::xinput::type(package));
    ASSERT_TRUE(guitest::xinput::key("Return"));
    EXPECT_EQ(0, reply("getFilePath", 1)["code"].toInt(-1));
    ASSERT_TRUE(waitFor(QStringLiteral("document.querySelector(%1) !== null")
                            .arg(quoted(card(kTravel, "[data-action=fwupdate]")))));
    // The drive takes its time over every piece of the firmware.
    drivesim::Fault slow;
    slow.kind = "firmware";
    slow.delayMs = 1500;
    ASSERT_TRUE(drive("travel")->addFault(slow));
    click(card(kTravel, "[data-action=fwupdate]"));
    ASSERT_TRUE(
        waitFor("protocolPage.progress && protocolPage.progress.type === 3 && "
                "protocolPage.progress.datas.status === 1"));

    click("#close");
    ASSERT_TRUE(closingMessageShown());
    EXPECT_TRUE(logHolds(program_, "A firmware update is under way and must not be cut short"));
    saveScreen("app-closing-firmware");
    // A second start meanwhile: the window comes forward, and it ends.
    EXPECT_EQ(1, app_->startAgain(120s).value_or(-1));
    EXPECT_TRUE(logHolds(program_, "The running copy brought its window forward"));
    EXPECT_EQ(WindowState::Shown, windowState(kTitle));
    EXPECT_FALSE(app_->waitForExit(0ms));
    EXPECT_EQ("V2.04.03", drive("travel")->info().bridgeVersion);

    // The drive at its pace again: the write ends, whole, before the window goes.
    ASSERT_TRUE(drive("travel")->clearFaults());
    ASSERT_TRUE(until([] { return windowState(kTitle) != WindowState::Shown; }, 120s));
    EXPECT_EQ("V1.04.10", drive("travel")->info().bridgeVersion);
    EXPECT_EQ(0, app_->waitForExit(60s).value_or(-1));
}

// A second start while the first copy lives but answers no more (it is
// closing, its window gone; here it is held) says so and waits for it to
// end, then runs, rather than end unseen.
TEST_F(ProtocolPage, ASecondStartWaitsForACopyThatAnswersNoMore) {
    start();
    ASSERT_TRUE(waitFor("protocolPage.replies.some(r => r.method === 'getLocalDiskInfo')"));
    ASSERT_EQ(0, ::kill(app_->pid(), SIGSTOP));
    SecondStart second(*app_);
    ASSERT_TRUE(second.started());
    EXPECT_TRUE(logHolds(program_,
                         "An earlier copy is still running without a window that "
                         "answers (it is closing): waiting for it to end"));
    EXPECT_FALSE(second.waitForExit(0ms));

    ASSERT_EQ(0, ::kill(app_->pid(), SIGCONT));
    ASSERT_TRUE(askToClose(kTitle));
    EXPECT_EQ(0, app_->waitForExit(60s).value_or(-1));
    EXPECT_TRUE(logHolds(program_, "The earlier copy has ended: this one starts"));
    ASSERT_TRUE(until([] { return windowState(kTitle) == WindowState::Shown; }));
    // Its page painted: the light toolbar below the dark bar.
    EXPECT_TRUE(until([] {
        const std::optional<QRect> window = windowGeometry(kTitle);
        return window && screenPixel(window->topLeft() + QPoint(20, 80)).lightness() > 180;
    }));
    saveScreen("app-second-start-after-the-first");
    ASSERT_TRUE(askToClose(kTitle));
    EXPECT_EQ(0, second.waitForExit(60s).value_or(-1));
}

// Every control the user can click, on every tab, that the window would take
// for itself: an edge (8 pixels, resizing) or the caption band (from 8 to 62
// pixels below the top but its rightmost 100, dragging). Only what a press at
// its centre reaches counts (not what a scrolled list hides).
constexpr char kMisplacedControls[] = R"JS((() => {
  const w = innerWidth, h = innerHeight, bad = [];
  for (const e of document.querySelectorAll('button, select, input, textarea, a[href], label')) {
    const r = e.getBoundingClientRect();
    if (!r.width || !r.height) continue;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !(e === hit || e.contains(hit) || hit.contains(e))) continue;
    const edge = r.left < 8 || r.top < 8 || r.right > w - 8 || r.bottom > h - 8;
    const caption = r.top < 62 && r.bottom > 8 && r.left < w - 100;
    if (edge || caption) bad.push((e.textContent.trim() || e.id || e.tagName).slice(0, 20));
  }
  return bad.join(', ');
})())JS";

TEST_F(ProtocolPage, TheBarAndTheToolbarUnderRealInput) {
    createDrives();
    FakeTrayHost tray;
    ASSERT_TRUE(tray.owning());
    start();
    ASSERT_TRUE(waitFor("protocolPage.drives.length === 2"));
    EXPECT_EQ(WindowState::Shown, windowState(kTitle));
    const std::string log = program_.log();
    EXPECT_NE(std::string::npos, log.find("View Rect 2K")) << log;
    EXPECT_NE(std::string::npos, log.find("release version:1.")) << log;

    for (const char* tab : {"backup", "commands", "drives"}) {
        SCOPED_TRACE(tab);
        click(QStringLiteral("[data-tab=%1]").arg(tab));
        ASSERT_TRUE(waitFor(QStringLiteral("!document.getElementById('tab-%1').hidden").arg(tab)));
        EXPECT_EQ("", js(kMisplacedControls).toString().toStdString());
    }

    // The bar drags the window.
    const std::optional<QRect> before = windowGeometry(kTitle);
    const std::optional<QPoint> grab = onScreen("#title");
    ASSERT_TRUE(before && grab);
    ASSERT_TRUE(guitest::xinput::moveTo(*grab) && guitest::xinput::press());
    ASSERT_TRUE(guitest::xinput::moveTo(*grab + QPoint(20, 10)));
    ASSERT_TRUE(guitest::xinput::moveTo(*grab + QPoint(40, 30)));
    ASSERT_TRUE(guitest::xinput::release());
    const QPoint dragged = before->topLeft() + QPoint(40, 30);
    until([&] { return windowGeometry(kTitle).value_or(QRect()).topLeft() == dragged; });
    EXPECT_EQ(dragged, windowGeometry(kTitle).value_or(QRect()).topLeft());

    // A language from the list: the page asks for it.
    pickNext("#language");
    EXPECT_EQ(0, reply("setLanguageId", 1)["code"].toInt(-1));
    EXPECT_EQ(2052, js("protocolPage.language").toInt());
    // The licence flag, stored where the router keeps it.
    click("#licence");
    EXPECT_EQ(0, reply("setLicenseAgree", 1)["code"].toInt(-1));
    // The update check: no update server is configured here.
    click("#app-check");
    EXPECT_EQ(300112, reply("checkAppUpgrade", 1)["code"].toInt(-1));
    EXPECT_EQ("Check failed: Network Is Error (code 300112)",
              js("document.getElementById('app-update').textContent").toString().toStdString());
    shot("app-toolbar");

    // To the tray: the window goes; a second start brings it back and ends.
    click("[data-window=hideWindowSystemTray]");
    until([] { return windowState(kTitle) == WindowState::Hidden; });
    EXPECT_EQ(WindowState::Hidden, windowState(kTitle));
    EXPECT_EQ(1, app_->startAgain(120s).value_or(-1));
    until([] { return windowState(kTitle) == WindowState::Shown; });
    EXPECT_EQ(WindowState::Shown, windowState(kTitle));

    // The window's cookie is the page's; the page keeps its own.
    EXPECT_EQ("test_cookie=this is a cookie", js("document.cookie").toString().toStdString());
    EXPECT_EQ("test_cookie=this is a cookie; protocol_page=kept",
              js("document.cookie = 'protocol_page=kept; max-age=3600', document.cookie")
                  .toString()
                  .toStdString());

    // Reload: the start page anew, asking for the drives again.
    EXPECT_TRUE(js("window.marker = 1, true").toBool());
    click("[data-window=reloadWindow]");
    ASSERT_TRUE(
        waitFor("window.marker === undefined && window.protocolPage && "
                "protocolPage.drives.length === 2"));
    EXPECT_EQ("/index.html", js("location.pathname").toString().toStdString());
    EXPECT_TRUE(js("document.getElementById('licence').checked").toBool());
    EXPECT_EQ("test_cookie=this is a cookie; protocol_page=kept",
              js("document.cookie").toString().toStdString());
    shot("app-reloaded");

    // Close, in the bar's right end, ends the program normally.
    click("#close");
    EXPECT_EQ(0, app_->waitForExit(120s).value_or(-1));
    EXPECT_EQ(WindowState::Missing, windowState(kTitle));
}

// Every command of the protocol, by its name, as the commands tab must list it.
const char* const kProtocolCommands[] = {
    // The router's own.
    "getVersion", "getFilePath", "getFolderPath", "getLanguageList", "setLanguageId",
    "getLicenseAgree", "setLicenseAgree", "checkFwUpgrade", "checkAppUpgrade", "closeWindow",
    "minimizeWindow", "hideWindowSystemTray", "reloadWindow", "launchAppUpgrade",
    // The plugin's queries.
    "getLatestDiskScanTime", "getLatestBackupTime", "resetAutoBackupFile", "getLocalDiskInfo",
    "getRefreshDiskInfo", "getSystemInfo", "getSmartLogInfo", "loginDisk", "getDiskStatus",
    "modedifyDevName", "removeUsbDisk", "SetTargetPhysicalDisk", "GetTargetPhysicalDisk",
    "getTargetPhysicalDisk", "getTargetPhysicalSN", "getCacheDiskInfo", "getBackupFolderList",
    "getBackupInfo", "setBackupMode", "getDefaultBackupFolder", "setDefaultBackupFolder",
    "deleteBackupFolder", "addBackupInfo", "getDefaultPath", "setStop",
    // The plugin's commands.
    "stop", "eraseDisk", "diskScan", "autoBackupFiles", "updateFw", "openVaultora",
    "testInterface"};

// Of the failures listed under the pairs, the one whose name holds "gnp.exe":
// its name as shown, the codes shown for its controls, the name's bidi
// isolation, its whole line, and whether its reason reads from left to right
// (two neighbouring characters of it on one line, the second to the right).
constexpr char kTurnedName[] = R"JS((() => {
  const name = Array.from(document.querySelectorAll('#history tr.failures .path'))
      .find(p => p.textContent.includes('gnp.exe'));
  if (!name) return {};
  const reason = name.nextElementSibling.firstChild;
  const at = i => {
    const r = document.createRange();
    r.setStart(reason, i);
    r.setEnd(reason, i + 1);
    return r.getBoundingClientRect();
  };
  let onwards = false;
  for (let i = 2; i + 1 < reason.length; ++i) {
    if (/\s/.test(reason.data[i] + reason.data[i + 1])) continue;
    const a = at(i), b = at(i + 1);
    if (a.top !== b.top) continue;
    onwards = b.left > a.left;
    break;
  }
  return {name: name.textContent, line: name.parentNode.textContent,
          codes: Array.from(name.querySelectorAll('.control'), c => c.textContent).join(),
          bidi: getComputedStyle(name).unicodeBidi, onwards};
})())JS";

TEST_F(ProtocolPage, UpdatesFirmwareAndBacksUpFoldersFromThePage) {
    createFirstEditionDrives();
    const fs::path photos = scene_.path() / "Photos";
    for (const char* name : {"alps.jpg", "beach.jpg", "city.jpg", "dunes.jpg"}) {
        writeFile(photos / name, std::string("picture of ") + name);
    }
    start();
    ASSERT_TRUE(waitFor("protocolPage.drives.length === 2"));

    // The older drive is offered the package carried for it (its V1.04.09
    // asked as V1.4.9); the other one is current.
    click(card(kOlder, "[data-action=fwcheck]"));
    const QJsonObject offer = reply("checkFwUpgrade", 1)["datas"].toObject();
    EXPECT_EQ(1, offer["status"].toInt(-1));
    EXPECT_EQ("V1.4.10", offer["versionInfo"]["version"].toString().toStdString());
    const std::string package = offer["versionInfo"]["url"].toString().toStdString();
    EXPECT_TRUE(fs::exists(package)) << package;
    ASSERT_TRUE(waitFor(QStringLiteral("document.querySelector(%1) !== null")
                            .arg(quoted(card(kOlder, "[data-action=fwupdate]")))));
    EXPECT_EQ("Firmware V1.4.10 (KRV70002) offered · 837120 bytes",
              js(QStringLiteral("document.querySelector(%1).textContent")
                     .arg(quoted(card(kOlder, ".fw-state.offer"))))
                  .toString()
                  .toStdString());
    EXPECT_TRUE(
        js(QStringLiteral("document.querySelector(%1).scrollIntoView({block: 'center'}), true")
               .arg(quoted(card(kOlder, ".firmware"))))
            .toBool());
    shot("app-firmware-offer");
    click(card(kTravel, "[data-action=fwcheck]"));
    EXPECT_EQ(0, reply("checkFwUpgrade", 2)["datas"].toObject()["status"].toInt(-1));
    ASSERT_TRUE(waitFor(QStringLiteral("document.querySelector(%1).textContent === "
                                       "'Firmware V2.4.3 is current'")
                            .arg(quoted(card(kTravel, ".fw-state")))));

    // That package, picked by hand for the other drive, updates it.
    click(card(kTravel, "[data-action=fwfile]"));
    ASSERT_TRUE(dialogOpen("Open Firmware"));
    saveScreen("app-firmware-dialog");
    ASSERT_TRUE(guitest::xinput::type(package));
    ASSERT_TRUE(guitest::xinput::key("Return"));
    const QJsonObject picked = reply("getFilePath", 1);
    EXPECT_EQ(0, picked["code"].toInt(-1));
    EXPECT_EQ(package, picked["datas"]["filePath"].toString().toStdString());
    ASSERT_TRUE(waitFor(QStringLiteral("document.querySelector(%1) !== null")
                            .arg(quoted(card(kTravel, "[data-action=fwupdate]")))));
    click(card(kTravel, "[data-action=fwupdate]"));
    EXPECT_EQ(100102, reply("updateFw", 1)["code"].toInt(-1));
    EXPECT_EQ("V1.04.10", drive("travel")->info().bridgeVersion);
    EXPECT_EQ("V1.04.09", drive("older")->info().bridgeVersion);
    ASSERT_TRUE(
        waitFor("protocolPage.progress.type === 3 && "
                "protocolPage.progress.datas.status === 2"));
    EXPECT_EQ("100", js(percentOf(3)).toString());

    // A pair of folders, picked as a user picks them: the source anywhere
    // but on the drive, the target on it.
    click("[data-tab=backup]");
    ASSERT_TRUE(waitFor(QStringLiteral("document.getElementById('backup-drive').textContent"
                                       ".includes('%1')")
                            .arg(kTravel)));
    const fs::path target = drive("travel")->mountPoint() / "Backup";
    fs::create_directories(target);
    const auto pickFolder = [&](const char* which, const fs::path& folder, int count) {
        click(QStringLiteral("[data-backup=pick-%1]").arg(which));
        ASSERT_TRUE(dialogOpen("Please Select Dictory："));
        ASSERT_TRUE(guitest::xinput::type(folder.string()));
        ASSERT_TRUE(guitest::xinput::key("Return"));
        const QJsonObject picked = reply("getFolderPath", count)["datas"].toObject();
        EXPECT_EQ(0, picked["ErrorCode"].toInt(-1));
        EXPECT_EQ(folder.string(), picked["folderPath"].toString().toStdString());
    };
    pickFolder("source", photos, 1);
    pickFolder("target", target, 2);
    EXPECT_EQ(target.string(),
              js("document.getElementById('backup-target').value").toString().toStdString());
    click("[data-backup=add]");
    EXPECT_EQ(0, reply("addBackupInfo", 1)["datas"].toObject()["ErrorCode"].toInt(-1));
    ASSERT_TRUE(waitFor("document.querySelectorAll('#history tbody tr').length === 1"));
    // Recorded, nothing copied: the plugin stores the pair with the status of
    // a copied one (0, "backup success"); the page tells that it has not run,
    // also when loaded anew (the drive was never backed up).
    const fs::path list = program_.path() / "Config" / "BackupFoldList.txt";
    const std::string photosLine =
        "1," + photos.string() + "," + target.string() + ",0," + kTravel + "\n";
    EXPECT_EQ(photosLine, readFile(list));
    // The last result a row of the pairs tells (or a property of its cell).
    const auto lastResult = [&](int row, const char* property = "textContent") {
        return js(QStringLiteral("document.querySelector('#history tbody tr:nth-child(%1) "
                                 "td:nth-child(4)').%2")
                      .arg(row)
                      .arg(QLatin1String(property)))
            .toString()
            .toStdString();
    };
    EXPECT_EQ("not run yet", lastResult(1));
    EXPECT_EQ(0, js("protocolPage.history[0].status").toInt(-1));
    // Nor does a backup bar start: recording tells its start as a backup's.
    EXPECT_TRUE(js(barElement(4) + " === null").toBool());
    shot("app-backup-pair-added");
    // The page loaded anew (by its Reload, or in a program started again):
    // the drive selected and its backup tab opened, as a user does.
    const auto showPairsOf = [&](const char* serial, int rows) {
        onCard(serial, "select");
        ASSERT_TRUE(waitFor(
            QStringLiteral("document.querySelector(%1) !== null")
                .arg(quoted(QStringLiteral(".drive.selected[data-serial=\"%1\"]").arg(serial)))));
        click("[data-tab=backup]");
        ASSERT_TRUE(waitFor(QStringLiteral("protocolPage.history.length === %1 && "
                                           "document.querySelectorAll('#history tbody tr')"
                                           ".length === %1")
                                .arg(rows)));
    };
    const auto reload = [&] {
        EXPECT_TRUE(js("window.marker = 1, true").toBool());
        click("[data-window=reloadWindow]");
        ASSERT_TRUE(
            waitFor("window.marker === undefined && window.protocolPage && "
                    "protocolPage.drives.length === 2"));
    };
    reload();
    showPairsOf(kTravel, 1);
    EXPECT_EQ("not run yet", lastResult(1));

    // Backed up: the bar follows the files copied between the start and the
    // end of the pass, and never goes back.
    const int trailBefore = js("protocolPage.progressTrail.length").toInt();
    click("[data-backup=run]");
    // The pass ends as soon as it is done: the running state with every file
    // copied is one the bar has passed through, not one it stays in.
    ASSERT_TRUE(waitFor(QStringLiteral("protocolPage.progressTrail.slice(%1).some(s => "
                                       "s.from === 'UpdateBackupInfo' && s.percent === 100)")
                            .arg(trailBefore)));
    shot("app-backup-running");
    EXPECT_EQ(0, reply("autoBackupFiles", 1)["code"].toInt(-1));
    ASSERT_TRUE(
        waitFor("protocolPage.progress.type === 4 && "
                "protocolPage.progress.datas.status === 2"));
    const QJsonArray trail =
        js(QStringLiteral("protocolPage.progressTrail.slice(%1)").arg(trailBefore)).toArray();
    int last = 0;
    bool between = false;
    for (const QJsonValue& step : trail) {
        const int percent = step["percent"].toInt(-1);
        EXPECT_GE(percent, last) << QJsonDocument(trail).toJson().toStdString();
        last = percent;
        between = between || (step["from"] == "UpdateBackupInfo" && percent > 0 && percent < 100);
    }
    EXPECT_TRUE(between) << QJsonDocument(trail).toJson().toStdString();
    EXPECT_EQ(100, last);
    for (const char* name : {"alps.jpg", "beach.jpg", "city.jpg", "dunes.jpg"}) {
        EXPECT_EQ(std::string("picture of ") + name, readFile(target / "Photos" / name)) << name;
    }
    ASSERT_TRUE(
        waitFor("protocolPage.history.length === 1 && protocolPage.history[0].status === 0"));
    EXPECT_EQ("backup success", lastResult(1));

    // Every command is on the commands tab; one asked there with a click.
    click("[data-tab=commands]");
    const QJsonArray listed =
        js("Array.from(document.querySelectorAll('#command option'), o => o.value)").toArray();
    for (const char* name : kProtocolCommands) {
        EXPECT_TRUE(listed.contains(QString::fromLatin1(name))) << name;
    }
    EXPECT_EQ(int(std::size(kProtocolCommands)), listed.size());
    EXPECT_TRUE(js("(s => (s.value = 'getTargetPhysicalSN', s.dispatchEvent(new Event('change')),"
                   " true))(document.getElementById('command'))")
                    .toBool());
    click("#command-ask");
    EXPECT_EQ(
        kTravel,
        reply("getTargetPhysicalSN", 1)["datas"].toObject()["targetSN"].toString().toStdString());
    shot("app-commands");

    // A second pair, typed in, beside the one backed up: it has not run. Its
    // folder is served by the test, which can hold a copy at its song.
    std::optional<GatedFolder> served;
    served.emplace(scene_.path() / "served",
                   std::map<std::string, std::string>{{"Music/song.ogg", "a song"}},
                   "Music/song.ogg");
    ASSERT_TRUE(served->mounted()) << served->whyNot();
    click("[data-tab=backup]");
    ASSERT_TRUE(waitFor("document.querySelectorAll('#history tbody tr').length === 1"));
    const fs::path music = scene_.path() / "served" / "Music";
    type("#backup-source", music.string());
    type("#backup-target", target.string());
    click("[data-backup=add]");
    // (The page loaded anew counts its replies from none.)
    EXPECT_EQ(0, reply("addBackupInfo", 1)["datas"].toObject()["ErrorCode"].toInt(-1));
    ASSERT_TRUE(waitFor("document.querySelectorAll('#history tbody tr').length === 2"));
    EXPECT_EQ("backup success", lastResult(1));
    EXPECT_EQ("not run yet", lastResult(2));
    const std::string musicLine =
        "2," + music.string() + "," + target.string() + ",0," + kTravel + "\n";
    EXPECT_EQ(photosLine + musicLine, readFile(list));
    shot("app-backup-done");

    // Loaded anew, the page still tells the pair copied from the one only
    // recorded, though the drive has been backed up and both are stored alike.
    reload();
    showPairsOf(kTravel, 2);
    EXPECT_EQ("backup success", lastResult(1));
    EXPECT_EQ("not run yet", lastResult(2));
    EXPECT_FALSE(fs::exists(target / "Music" / "song.ogg"));
    // In a program started again it has seen no pass take either up, and
    // calls neither a success.
    click("#close");
    ASSERT_EQ(0, app_->waitForExit(120s).value_or(-1));
    start();
    ASSERT_TRUE(waitFor("protocolPage.drives.length === 2"));
    showPairsOf(kTravel, 2);
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        EXPECT_EQ("no backup seen", lastResult(row));
        EXPECT_EQ("unseen", lastResult(row, "className"));
    }
    EXPECT_EQ(photosLine + musicLine, readFile(list));
    shot("app-backup-restarted");

    // Backed up again, with a new photo: the copy is held at the song.
    writeFile(photos / "etna.jpg", "picture of etna.jpg");
    click("[data-backup=run]");
    ASSERT_TRUE(served->reached(60s));
    const QString backupLabel = barElement(4, ".bar-label") + ".textContent";
    ASSERT_TRUE(waitFor(backupLabel + ".startsWith('backup running · ')"));
    // Asked for again meanwhile: refused, the drive being busy; said so below
    // the state of the backup that goes on.
    click("[data-backup=run]");
    EXPECT_EQ(300117, reply("autoBackupFiles", 1)["code"].toInt());
    const QString stateBox = "document.getElementById('backup-state').textContent";
    ASSERT_TRUE(waitFor(stateBox + ".includes('Another backup refused: busy: another operation "
                                   "runs (code 300117)')"));
    EXPECT_EQ(std::string::npos, js(stateBox).toString().toStdString().find("ended"));
    // A pair recorded meanwhile: its start record is not the backup's.
    const fs::path documents = scene_.path() / "Documents";
    writeFile(documents / "letter.txt", "a letter");
    type("#backup-source", documents.string());
    const int pushesBefore = js("protocolPage.pushes.length").toInt();
    click("[data-backup=add]");
    EXPECT_EQ(0, reply("addBackupInfo", 1)["datas"].toObject()["ErrorCode"].toInt(-1));
    ASSERT_TRUE(waitFor(QStringLiteral("protocolPage.pushes.slice(%1).some(p => "
                                       "p.event === 'dataChanged' && p.data.type === 4 && "
                                       "p.data.datas.status === 0)")
                            .arg(pushesBefore)));
    ASSERT_TRUE(waitFor("document.querySelectorAll('#history tbody tr').length === 3"));
    const std::string held = js(backupLabel).toString().toStdString();
    EXPECT_EQ(0u, held.find("backup running · ")) << held;
    EXPECT_EQ("not run yet", lastResult(3));
    shot("app-backup-held");

    // Another drive selected meanwhile: its Target field is on its own volume.
    click("[data-tab=drives]");
    showPairsOf(kOlder, 0);
    // (The root of its volume, written as roots are, with a slash.)
    const std::string olderVolume = (drive("older")->mountPoint() / "").string();
    EXPECT_EQ(olderVolume,
              js("document.getElementById('backup-target').value").toString().toStdString());
    // The backup answered, the state and the pairs shown are the drive's
    // that was backed up.
    const QString states = "protocolPage.replies.filter(r => r.method === 'getBackupInfo').length";
    const int statesBefore = js(states).toInt();
    served->open();
    EXPECT_EQ(0, reply("autoBackupFiles", 2)["code"].toInt(-1));
    // (Its pairs asked for first, then its state.)
    ASSERT_TRUE(waitFor(states + QStringLiteral(" > %1").arg(statesBefore)));
    ASSERT_EQ(3, js("document.querySelectorAll('#history tbody tr').length").toInt());
    EXPECT_NE(std::string::npos, js("document.getElementById('history-drive').textContent")
                                     .toString()
                                     .toStdString()
                                     .find(kTravel));
    EXPECT_EQ("a song", readFile(target / "Music" / "song.ogg"));
    EXPECT_EQ("picture of etna.jpg", readFile(target / "Photos" / "etna.jpg"));
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        EXPECT_EQ("backup success", lastResult(row));
        EXPECT_EQ("ok", lastResult(row, "className"));
    }
    EXPECT_EQ("not run yet", lastResult(3));
    // The refusal told beside that backup went with it.
    EXPECT_TRUE(js("document.getElementById('backup-state-note').hidden").toBool());
    EXPECT_TRUE(js(barElement(4, ".bar-note") + ".hidden").toBool());
    shot("app-backup-other-drive");
    // The selected drive's own state tells none of that backup: it has had none.
    const int ownStates = js(states).toInt();
    click("[data-backup=state]");
    ASSERT_TRUE(waitFor(states + QStringLiteral(" > %1").arg(ownStates)));
    EXPECT_EQ(
        "backup idle · automatic off · never backed up",
        js("document.getElementById('backup-state-text').textContent").toString().toStdString());
    shot("app-backup-own-state");

    // A pair for the drive selected goes to its volume.
    type("#backup-source", photos.string());
    click("[data-backup=add]");
    EXPECT_EQ(0, reply("addBackupInfo", 2)["datas"].toObject()["ErrorCode"].toInt(-1));
    ASSERT_TRUE(waitFor("document.querySelectorAll('#history tbody tr').length === 1"));
    const std::string olderPhotosLine = "," + photos.string() + "," + olderVolume + ",";
    EXPECT_NE(std::string::npos, readFile(list).find(olderPhotosLine + "0," + kOlder + "\n"));

    // The first drive backed up again, held at a new tune, and the page loaded
    // anew meanwhile, the other drive selected: when that backup goes on and
    // ends, its state is told as the first drive's, and the caption, the pairs
    // and what "Back up now" runs stay the selected drive's.
    served.reset();
    served.emplace(scene_.path() / "served",
                   std::map<std::string, std::string>{{"Music/song.ogg", "a song"},
                                                      {"Music/tune.ogg", "a tune"}},
                   "Music/tune.ogg");
    ASSERT_TRUE(served->mounted()) << served->whyNot();
    click("[data-tab=drives]");
    showPairsOf(kTravel, 3);
    click("[data-backup=run]");
    ASSERT_TRUE(served->reached(60s));
    ASSERT_TRUE(waitFor(backupLabel + ".startsWith('backup running · ')"));
    reload();
    showPairsOf(kOlder, 1);
    const int pushesSeen = js("protocolPage.pushes.length").toInt();
    served->open();
    ASSERT_TRUE(waitFor(QStringLiteral("protocolPage.pushes.slice(%1).some(p => "
                                       "p.event === 'dataChanged' && p.data.type === 4 && "
                                       "p.data.datas.status === 2)")
                            .arg(pushesSeen)));
    const QString stateText = "document.getElementById('backup-state-text').textContent";
    ASSERT_TRUE(
        waitFor(stateText + QStringLiteral(".startsWith('%1: backup finished')").arg(kTravel)));
    EXPECT_EQ("a tune", readFile(target / "Music" / "tune.ogg"));
    const std::string caption =
        js("document.getElementById('history-drive').textContent").toString().toStdString();
    EXPECT_NE(std::string::npos, caption.find(kOlder)) << caption;
    EXPECT_EQ(std::string::npos, caption.find(kTravel)) << caption;
    EXPECT_EQ(photos.string() + " > " + olderVolume,
              js("Array.from(document.querySelectorAll('#history tbody tr'), r => "
                 "r.cells[1].textContent + ' > ' + r.cells[2].textContent).join(' | ')")
                  .toString()
                  .toStdString());
    shot("app-backup-reloaded-other-drive");

    // Backed up now: the selected drive's pair, whose source holds pipes,
    // which are not copied. The page lists them under the pair with why, each
    // name shown as the text it is: its controls as codes, and whatever
    // direction it holds, its reason reading on after it.
    const std::string pipe = "<em>pipe & co";
    ASSERT_EQ(0, ::mkfifo((photos / pipe).c_str(), 0600));
    const std::string turned = "photo\u202Egnp.exe\nnext line";
    ASSERT_EQ(0, ::mkfifo((photos / turned).c_str(), 0600));
    click("[data-backup=run]");
    EXPECT_EQ(200139, reply("autoBackupFiles", 1)["code"].toInt(-1));
    EXPECT_EQ("picture of etna.jpg", readFile(fs::path(olderVolume) / "Photos" / "etna.jpg"));
    const std::string stored = readFile(list);
    EXPECT_NE(std::string::npos, stored.find(olderPhotosLine + "200139," + kOlder + "\n"))
        << stored;
    EXPECT_NE(std::string::npos, stored.find(photosLine)) << stored;
    ASSERT_TRUE(waitFor("document.querySelector('#history tr.failures') !== null"));
    const std::string failures =
        js("document.querySelector('#history tr.failures').textContent").toString().toStdString();
    EXPECT_NE(std::string::npos, failures.find(pipe + ": ")) << failures;
    EXPECT_TRUE(js("document.querySelector('#history tr.failures em') === null").toBool());
    EXPECT_EQ("backup status exception",
              js("document.querySelector('#history tbody tr:first-child td:nth-child(4)')"
                 ".textContent")
                  .toString()
                  .toStdString());
    const QJsonObject shown = js(kTurnedName).toObject();
    EXPECT_EQ(photos.string() + "/photo\\u202Egnp.exe\\u000Anext line",
              shown["name"].toString().toStdString());
    EXPECT_EQ("\\u202E,\\u000A", shown["codes"].toString().toStdString());
    EXPECT_EQ("isolate", shown["bidi"].toString().toStdString());
    const std::string line = shown["line"].toString().toStdString();
    EXPECT_EQ(std::string::npos, line.find("\u202E")) << line;
    EXPECT_EQ(std::string::npos, line.find('\n')) << line;
    EXPECT_TRUE(shown["onwards"].toBool()) << line;
    shot("app-backup-failures");
    fs::remove(photos / turned);

    // Backed up again with a new photo, the drive full by now: the copy ends
    // at that photo, and the page says how much was left.
    writeFile(photos / "fuji.jpg", "picture of fuji.jpg");
    const std::optional<drivesim::VolumeInfo> volume = drive("older")->info().volume;
    ASSERT_TRUE(volume);
    std::ofstream(fs::path(olderVolume) / "filler").close();
    fs::resize_file(fs::path(olderVolume) / "filler", volume->freeBytes);
    click("[data-backup=run]");
    EXPECT_EQ(200139, reply("autoBackupFiles", 2)["code"].toInt(-1));
    EXPECT_FALSE(fs::exists(fs::path(olderVolume) / "Photos" / "fuji.jpg"));
    ASSERT_TRUE(waitFor("document.querySelector('#history tr.failures .left') !== null"));
    EXPECT_EQ("The backup ended there: 1 file or folder was left, not backed up.",
              js("document.querySelector('#history tr.failures .left').textContent")
                  .toString()
                  .toStdString());
    const std::string ended =
        js("document.querySelector('#history tr.failures').textContent").toString().toStdString();
    EXPECT_NE(std::string::npos, ended.find("fuji.jpg: the drive is full")) << ended;
    shot("app-backup-ended");
    click("#history [data-action=delete]");
    ASSERT_TRUE(waitFor("document.querySelectorAll('#history tbody tr').length === 0"));
}

TEST_F(ProtocolPage, ACrashLeavesItsReport) {
    start();
    ASSERT_TRUE(waitFor("protocolPage.replies.some(r => r.method === 'getLocalDiskInfo')"));
    ASSERT_EQ(0, ::kill(app_->pid(), SIGSEGV));
    EXPECT_EQ(128 + SIGSEGV, app_->waitForExit(120s).value_or(-1));
    const std::string report = readFile(program_.path() / "debug.dmp");
    EXPECT_NE(std::string::npos, report.find("signal: SIGSEGV")) << report;
    EXPECT_NE(std::string::npos, report.find("stack:")) << report;
    EXPECT_NE(std::string::npos, report.find("Belkara_Quindle_ZUZU")) << report;
}

}  // namespace
}  // namespace apptest
