// The main window on the real web engine, in this process: the window
// commands as the page sends them, the debug menu, and the update hand-off
// from the page's request to the updater's exit code, with the download from
// an https server on loopback and a stand-in updater that records what it
// was given.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <fstream>
#include <sstream>

#include "app/src/app_identity.h"
#include "app/src/cef_view_widget.h"
#include "app/src/main_frame.h"
#include "app/src/startup_rules.h"
#include "basalt/hesk_system.h"
#include "browserview/qcef_context.h"
#include "freshet/freshet.h"
#include "hubwell/api_router.h"
#include "kits/freshet/tests/test_certificate.h"
#include "support/test_files.h"
#include "testsupport/gui_test.h"
#include "testsupport/test_folder.h"
#include "utility/log.h"

namespace fs = std::filesystem;
using guitest::waitUntil;

using apptest::readFile;
using apptest::writeFile;

namespace {

const char kMainWindowPage[] = R"(<!doctype html><html><head><meta charset="utf-8"></head>
<body style="margin:0;background:#f4f6fb;font:16px sans-serif">
<div style="height:60px;background:#222f59;color:#fff;padding:18px">main window test</div>
<script>window.loaded = (window.loaded || 0) + 1;</script></body></html>)";

class MainWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(program.path() / "dist" / "index.html", kMainWindowPage);
        writeFile(program.path() / "dist" / "other.html", kMainWindowPage);
        writeFile(program.path() / "basalt.ini", "[Option]\nlanguage=2052\n");
        utility::initUtilityLibrary();
        CHeskSystem::getHeskInstance()->Initialize(0);
        QCefConfig config;
        config.setBridgeObjectName(QStringLiteral("CefCallBridge"));
        context = std::make_unique<QCefContext>(qApp, 0, nullptr, &config);
        app::applyStyleSheet(*qApp);
    }

    void TearDown() override {
        frame.reset();
        context.reset();
    }

    void open() {
        frame = std::make_unique<CMainFrame>();
        frame->setMinimumSize(1280, 768);
        frame->setMaximumSize(1280, 768);
        frame->show();
        ASSERT_TRUE(waitUntil([&] { return pageLoads() >= 1; }));
    }

    QVariant js(const QString& code) {
        QVariant result;
        bool got = false;
        const int64_t context = ++nextContext;
        auto c = QObject::connect(frame->view(), &QCefView::reportJavascriptResult,
                                  [&](int, int64_t, int64_t ctx, const QVariant& r) {
                                      if (ctx != context) return;
                                      result = r;
                                      got = true;
                                  });
        frame->view()->executeJavascriptWithResult(QCefView::MainFrameID, code, {}, context);
        EXPECT_TRUE(waitUntil([&] { return got; })) << code.toStdString();
        QObject::disconnect(c);
        return result;
    }

    // The window as the screen shows it, once the page's bar is painted.
    void saveShot(const QString& name) {
        QImage shot;
        waitUntil([&] {
            shot = frame->screen()->grabWindow(frame->winId()).toImage();
            return shot.pixelColor(600, 80) == QColor("#222f59");
        });
        shot.save(guitest::screenshotFolder() + '/' + name + ".png");
    }

    int pageLoads() { return pageValue("return window.loaded || 0;"); }

    // An integer the page computes, or 0 while no page answers (during a reload).
    int pageValue(const QString& code) {
        bool got = false;
        int loads = 0;
        const int64_t context = ++nextContext;
        auto c = QObject::connect(frame->view(), &QCefView::reportJavascriptResult,
                                  [&](int, int64_t, int64_t ctx, const QVariant& r) {
                                      if (ctx != context) return;
                                      loads = r.toInt();
                                      got = true;
                                  });
        frame->view()->executeJavascriptWithResult(QCefView::MainFrameID, code, {}, context);
        waitUntil([&] { return got; }, 5000);
        QObject::disconnect(c);
        return loads;
    }

    void invoke(const QString& method, const QString& argument = QString()) {
        const QString args = argument.isEmpty() ? QString() : ", '" + argument + "'";
        js("CefCallBridge.invokeMethod('" + method + "'" + args + "); return true;");
    }

    TestFolder program;
    // The program folder of the window and of the libraries it loads.
    ScopedEnv programEnv{"OUR_PROGRAM_DIR", program.path().string()};
    std::unique_ptr<QCefContext> context;
    std::unique_ptr<CMainFrame> frame;
    int64_t nextContext = 100;
};

TEST_F(MainWindow, TheWindowCarriesOutThePagesCommands) {
    open();
    EXPECT_EQ(QStringLiteral("Belkara_Quindle_ZUZU"), frame->windowTitle());
    saveShot("main-window");

    invoke("minimizeWindow");
    ASSERT_TRUE(waitUntil([&] { return frame->isMinimized(); }));
    frame->OnShowWindow();
    EXPECT_FALSE(frame->isMinimized());
    EXPECT_TRUE(frame->isVisible());

    // No tray host on this display: to the tray means minimised, not lost.
    invoke("hideWindowSystemTray");
    ASSERT_TRUE(waitUntil([&] { return frame->isMinimized(); }));
    EXPECT_TRUE(frame->isVisible());
    frame->OnShowWindow();

    // An update command without an address changes nothing.
    invoke("launchAppUpgrade");
    EXPECT_EQ(1, js("return 1;").toInt());
    EXPECT_TRUE(frame->isVisible());

    // Reload goes back to the start page, wherever the page went.
    frame->view()->navigateToUrl(app::pageOrigin() + "/other.html");
    ASSERT_TRUE(waitUntil([&] {
        return js("return location.pathname;").toString() == QLatin1String("/other.html");
    }));
    invoke("reloadWindow");
    ASSERT_TRUE(waitUntil([&] {
        return js("return location.pathname;").toString() == QLatin1String("/index.html");
    }));

    // The router's firmware lookup is exported by its library: the window,
    // its client, reaches it.
    EXPECT_EQ("V1.4.10", frame->router()->getResourceFWVersionByCap("1TB", "KRV70"));
    std::string status;
    std::string message;
    EXPECT_EQ(0, frame->router()->getUpgradeStatusFromLocalV2("V2.4.3", "1TB", "KRV70B07", status,
                                                              message));
    EXPECT_NE(std::string::npos, status.find("\"status\":0")) << status;

    invoke("closeWindow");
    ASSERT_TRUE(waitUntil([&] { return !frame->isVisible(); }));

    // The router, with its worker threads, goes with the window.
    QPointer<ApiRouter> router = frame->router();
    ASSERT_FALSE(router.isNull());
    frame.reset();
    EXPECT_TRUE(router.isNull());
}

TEST_F(MainWindow, TheDebugMenuOnlyInDebugMode) {
    open();
    auto rightClick = [&] {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(200, 200),
                                frame->mapToGlobal(QPoint(200, 200)));
        QApplication::sendEvent(frame.get(), &event);
        for (QMenu* menu : frame->findChildren<QMenu*>()) {
            if (menu->isVisible()) return menu;
        }
        return static_cast<QMenu*>(nullptr);
    };
    EXPECT_EQ(nullptr, rightClick());

    CHeskSystem::getHeskInstance()->getOption()->Setdebug(1);
    CHeskSystem::getHeskInstance()->getOption()->SetremoteServer(
        (app::pageOrigin() + "/other.html").toStdString());
    QMenu* menu = rightClick();
    ASSERT_NE(nullptr, menu);
    QStringList entries;
    for (QAction* action : menu->actions()) entries << action->text();
    // "reload" and "JS Test" in the language of the settings, from the
    // application's translations.
    EXPECT_EQ((QStringList{"触发回调测试", "", "DevTool", "", "性能测试", "", "重新加载", "",
                           "JS 测试", "", "打开调试模式(port:8080)"}),
              entries);
    guitest::saveScreenshot(menu, "main-window-debug-menu");

    // Debug mode opens the remote server's page; reload stays there.
    menu->actions().last()->trigger();
    menu->close();
    ASSERT_TRUE(waitUntil([&] {
        return js("return location.pathname;").toString() == QLatin1String("/other.html");
    }));
    js("window.marker = 1; return 1;");
    frame->onInvokeSystemCommand(CMD_RELOAD_WINDOW, {});
    ASSERT_TRUE(waitUntil(
        [&] { return js("return window.marker === undefined && window.loaded === 1;").toBool(); }));
    EXPECT_EQ(QStringLiteral("/other.html"), js("return location.pathname;").toString());

    menu = rightClick();
    ASSERT_NE(nullptr, menu);
    EXPECT_EQ(QStringLiteral("关闭调试模式"), menu->actions().last()->text());
    menu->actions().last()->trigger();
    menu->close();
    ASSERT_TRUE(waitUntil([&] {
        return js("return location.pathname;").toString() == QLatin1String("/index.html");
    }));
}

// ---- The update hand-off ------------------------------------------------------

class UpdateHandOff : public MainWindow {
  protected:
    void SetUp() override {
        MainWindow::SetUp();
        const tlstest::Certificate certificate =
            tlstest::makeCertificate("127.0.0.1", "IP:127.0.0.1");
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificate(
            QSslCertificate(QByteArray::fromStdString(certificate.certificatePem)));
        QSslConfiguration::setDefaultConfiguration(tls);
        server = std::make_unique<tlstest::LoopbackServer>(certificate);
        server->server().Get("/app/update.zip", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(kArchive, "application/zip");
        });
        origin = "https://127.0.0.1:" + QString::number(server->start());
        writeFile(program.path() / "basalt.ini",
                  "[Option]\nlanguage=2052\n[update]\nhost=127.0.0.1\n");
        CHeskSystem::getHeskInstance()->Initialize(0);
    }

    void TearDown() override {
        MainWindow::TearDown();
        server.reset();
    }

    // What the update server announced, as the router replies to the page.
    void announce(const QString& url, const QByteArray& bytes) {
        const QString md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
        frame->onResponseQueryMethod(
            7, "checkAppUpgrade",
            QStringLiteral(R"({"code":0,"datas":{"status":1,"versionInfo":{"md5":"%1",)"
                           R"("url":"%2","version":"2.1.0"}},"message":"Query App Upgrade )"
                           R"(Info Success","timeUsed":1.0})")
                .arg(md5, url));
    }

    // A stand-in updater in the program folder that records its arguments.
    void updaterExits(int code) {
        writeFile(program.path() / "update", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                                 record().string() + "\"\nexit " +
                                                 std::to_string(code) + "\n");
        fs::permissions(program.path() / "update", fs::perms::owner_all);
    }

    fs::path record() const { return program.path() / "updater-arguments.txt"; }

    static inline const std::string kArchive = "PK\3\4 the new version";
    std::unique_ptr<tlstest::LoopbackServer> server;
    QString origin;
};

TEST_F(UpdateHandOff, TheUpdaterRunsOnlyOnAnAnnouncedArchiveWithItsDigest) {
    open();
    const QString url = origin + "/app/update.zip";
    QSignalSpy finished(Freshet::getInstance(), &Freshet::downloadFinished);
    QSignalSpy cancelled(Freshet::getInstance(), &Freshet::cancelDownloaded);
    // Every way back reloads the page: the mark set at the launch must be gone,
    // else the next launch may reach the page that is about to be replaced.
    auto launch = [&](const QString& address) {
        js("window.launchMark = 1; return true;");
        invoke("launchAppUpgrade", address);
    };
    auto settled = [&](int downloads) {
        return waitUntil([&] {
            return finished.size() + cancelled.size() == downloads && frame->isVisible() &&
                   pageValue(
                       "return window.launchMark === undefined && window.loaded === 1 "
                       "? 1 : 0;") == 1;
        });
    };

    // Refused before anything is fetched: not https, another host, or not
    // announced; the window stays.
    updaterExits(4);
    announce("http://127.0.0.1/app/update.zip", QByteArray::fromStdString(kArchive));
    for (const QString& refused : {QStringLiteral("http://127.0.0.1/app/update.zip"),
                                   QStringLiteral("https://localhost/app/update.zip"), url}) {
        invoke("launchAppUpgrade", refused);
        EXPECT_EQ(1, js("return 1;").toInt());
        EXPECT_TRUE(frame->isVisible()) << refused.toStdString();
    }
    EXPECT_EQ(0, finished.size() + cancelled.size());

    // Announced with another digest: fetched, refused, the window comes back.
    announce(url, "other bytes");
    launch(url);
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(1, finished.size());
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_FALSE(fs::exists(finished.last().at(1).toString().toStdString()));

    // Announced with its digest: the updater runs; its failure brings the
    // window back and the archive is removed.
    announce(url, QByteArray::fromStdString(kArchive));
    launch(url);
    ASSERT_TRUE(settled(2));
    const QString archive = finished.last().at(1).toString();
    EXPECT_EQ("--exeName=Belkara_Quindle_ZUZU\n--zipFile=" + archive.toStdString() +
                  "\n--dstPath=" + program.path().string() + "/\n",
              readFile(record()));
    EXPECT_FALSE(fs::exists(archive.toStdString()));

    // A download that fails brings the window back too.
    const QString missing = origin + "/app/missing.zip";
    announce(missing, "x");
    launch(missing);
    ASSERT_TRUE(settled(3));
    EXPECT_EQ(1, cancelled.size());

    // No updater: nothing runs, the window comes back.
    fs::remove(program.path() / "update");
    fs::remove(record());
    launch(url);
    ASSERT_TRUE(settled(4));
    EXPECT_FALSE(fs::exists(record()));

    // An updater that reports the update applied: this copy ends.
    updaterExits(0);
    invoke("launchAppUpgrade", url);
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 4; }));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(record()) && !frame->isVisible(); }));
}

}  // namespace
