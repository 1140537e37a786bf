// The application's browser view on the real web engine: pop-ups that carry
// an outside address go to the user's browser (a stand-in xdg-open records
// what it got), others open as a window of the view's; the window is dragged
// by the page's draggable areas; downloads start with the save dialog and are
// forgotten once they end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <fstream>
#include <sstream>

#include "app/src/cef_view_widget.h"
#include "app/src/download_manager.h"
#include "browserview/qcef_context.h"
#include "support/test_files.h"
#include "testsupport/gui_test.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;
using guitest::waitUntil;

using apptest::readFile;
using apptest::writeFile;

namespace {

const char kPage[] = R"(<!doctype html><html><head><meta charset="utf-8"><style>
  body { margin: 0; font: 15px sans-serif; background: #f4f6fb; }
  #bar { height: 60px; background: #222f59; color: #fff; -webkit-app-region: drag; }
</style></head><body>
<div id="bar">drag me</div>
<a id="dl" href="files/report.txt" download="report.txt">report</a>
</body></html>)";

// The pop-up hook as the engine calls it.
class HookedView : public CefViewWidget {
  public:
    using CefViewWidget::CefViewWidget;
    bool popupHook(const QString& target, QString& frameName, QRect& rect, QCefSetting& settings) {
        return onBeforePopup(MainFrameID, target, frameName, CEF_WOD_NEW_POPUP, rect, settings);
    }
};

class ViewWidget : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(tmp.path() / "dist" / "index.html", kPage);
        writeFile(tmp.path() / "dist" / "files" / "report.txt", "report body\n");
        // A stand-in for the user's browser that records what it was given.
        writeFile(tmp.path() / "bin" / "xdg-open",
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + opened().string() + "\"\n");
        fs::permissions(tmp.path() / "bin" / "xdg-open", fs::perms::owner_all);
        QCefConfig config;
        config.setBridgeObjectName(QStringLiteral("CefCallBridge"));
        context = std::make_unique<QCefContext>(qApp, 0, nullptr, &config);
        context->addLocalFolderResource(QString::fromStdString((tmp.path() / "dist").string()),
                                        QStringLiteral("http://app.local"), 0);
        host = std::make_unique<QWidget>();
        host->setWindowFlags(Qt::FramelessWindowHint);
        host->setGeometry(100, 100, 640, 400);
        view = new HookedView(QStringLiteral("http://app.local/index.html"), nullptr, host.get());
        view->resize(640, 400);
        host->show();
        // The page itself, not the blank document before it.
        ASSERT_TRUE(waitUntil([&] {
            return js("return document.readyState === 'complete' && "
                      "document.getElementById('dl') !== null;")
                .toBool();
        }));
    }

    void TearDown() override {
        host.reset();
        context.reset();
    }

    QVariant js(const QString& code) {
        QVariant result;
        bool got = false;
        const int64_t ctx = ++nextContext;
        auto c = QObject::connect(view, &QCefView::reportJavascriptResult,
                                  [&](int, int64_t, int64_t id, const QVariant& r) {
                                      if (id != ctx) return;
                                      result = r;
                                      got = true;
                                  });
        view->executeJavascriptWithResult(QCefView::MainFrameID, code, {}, ctx);
        waitUntil([&] { return got; }, 10000);
        QObject::disconnect(c);
        return result;
    }

    fs::path opened() const { return tmp.path() / "opened.txt"; }

    QList<QWebEngineView*> popups() const {
        QList<QWebEngineView*> found;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("qcef-popup")) {
                found << static_cast<QWebEngineView*>(w);
            }
        }
        return found;
    }

    TestFolder tmp;
    std::unique_ptr<QCefContext> context;
    std::unique_ptr<QWidget> host;
    HookedView* view = nullptr;
    int64_t nextContext = 0;
};

TEST_F(ViewWidget, PopupsWithAnOutsideAddressGoToTheBrowser) {
    ScopedEnv path("PATH", (tmp.path() / "bin").string() + ":" + std::getenv("PATH"));
    // The path holds a whole web address, query included: that address opens outside.
    js("window.open('http://app.local/https://example.com/manual?lang=en&v=2#top'); return 1;");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(opened()); }));
    EXPECT_TRUE(waitUntil([&] {
        return readFile(opened()) == "https://example.com/manual?lang=en&v=2#top\n";
    })) << readFile(opened());
    EXPECT_TRUE(popups().isEmpty());

    // Neither the path nor the rest is a web address: nothing opens at all.
    fs::remove(opened());
    js("window.open('http://app.local/file:///etc/passwd'); return 1;");
    js("window.open('http://app.local/https://example.com/second'); return 1;");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(opened()); }));
    EXPECT_TRUE(waitUntil([&] { return readFile(opened()) == "https://example.com/second\n"; }))
        << readFile(opened());
    EXPECT_TRUE(popups().isEmpty());

    // The engine always sends a path ("/" at least); a target with a host
    // alone is left to the view, in dark cyan.
    QString frameName;
    QRect rect;
    QCefSetting settings;
    EXPECT_FALSE(view->popupHook("https://example.com", frameName, rect, settings));
    EXPECT_EQ(QColor(Qt::darkCyan), settings.backgroundColor());
}

TEST_F(ViewWidget, TheWindowIsDraggedByThePagesDraggableArea) {
    QWidget* surface = view->findChild<QWebEngineView*>()->focusProxy();
    ASSERT_NE(nullptr, surface);
    auto drag = [&](Qt::MouseButton button, QPoint at) {
        const QPoint before = host->pos();
        QTest::mousePress(surface, button, {}, at);
        QMouseEvent move(QEvent::MouseMove, at + QPoint(30, 20),
                         view->mapToGlobal(at + QPoint(30, 20)), Qt::NoButton, button, {});
        QApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, button, {}, at + QPoint(30, 20));
        QApplication::processEvents();
        return host->pos() - before;
    };
    // The page reports its areas once it has laid them out.
    ASSERT_TRUE(waitUntil([&] { return drag(Qt::LeftButton, {300, 30}) == QPoint(30, 20); }));
    EXPECT_EQ(QPoint(0, 0), drag(Qt::RightButton, {300, 30}));
    EXPECT_EQ(QPoint(0, 0), drag(Qt::LeftButton, {300, 200}));
}

TEST_F(ViewWidget, DownloadsStartWithTheSaveDialogAndAreForgottenWhenDone) {
    const fs::path target = tmp.path() / "saved" / "report.txt";
    fs::create_directories(target.parent_path());
    // Answers the save dialog once it shows: saves to target, or declines.
    int answered = 0;
    auto answerDialog = [&](bool save) {
        auto* timer = new QTimer(host.get());
        QObject::connect(timer, &QTimer::timeout, [timer, save, target, &answered] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            timer->stop();
            timer->deleteLater();
            ++answered;
            if (!save) {
                dialog->reject();
                return;
            }
            dialog->selectFile(QString::fromStdString(target.string()));
            QMetaObject::invokeMethod(dialog, "accept");
        });
        timer->start(50);
    };

    answerDialog(true);
    js("document.getElementById('dl').click(); return 1;");
    ASSERT_TRUE(waitUntil([&] { return answered == 1; }));
    ASSERT_TRUE(waitUntil([&] { return readFile(target) == "report body\n"; }))
        << DownloadManager::getInstance().size();
    EXPECT_TRUE(waitUntil([&] { return DownloadManager::getInstance().size() == 0; }));

    fs::remove(target);
    answerDialog(false);
    js("document.getElementById('dl').click(); return 1;");
    ASSERT_TRUE(
        waitUntil([&] { return answered == 2 && QApplication::activeModalWidget() == nullptr; }));
    EXPECT_EQ(0, DownloadManager::getInstance().size());
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
