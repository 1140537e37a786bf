// The browser view on the real web engine: a page from a local folder under a
// virtual host, the bridge both ways (queries, calls, events, script results),
// what the virtual host refuses, its pages' cookies, pop-ups, draggable
// regions, downloads and the remote-debugging address.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWebEngineView>
#include <fstream>
#include <memory>
#include <thread>

#include "browserview/qcef_context.h"
#include "browserview/qcef_view.h"
#include "kits/browserview/src/context_impl.h"
#include "testsupport/gui_test.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;
using guitest::waitUntil;

namespace {

// The page each test loads: a 60px drag bar with a 40px no-drag button at its right end, a log
// that painted() and the bridge test read, a download link, and window.results, where answers,
// events and fetches collect so js() can read them back. ask('early') runs during load, before any
// test has connected to cefQueryRequest, so a test cannot count on seeing that query.
const char kPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge test</title>
<style>
  body { margin: 0; font: 15px sans-serif; background: #f4f6fb; }
  #bar { height: 60px; background: #222f59; color: #fff; display: flex; align-items: center;
         padding: 0 16px; -webkit-app-region: drag; }
  #close { margin-left: auto; width: 40px; height: 40px; background: #c0392b;
           -webkit-app-region: no-drag; }
  #log { padding: 8px 16px; }
</style></head>
<body>
<div id="bar">Bridge test<div id="close"></div></div>
<div id="log"></div>
<a id="dl" href="files/report.txt" download="report.txt">report</a>
<script>
  window.results = { events: [], answers: [], fetched: {} };
  function log(text) {
    var line = document.createElement('div');
    line.textContent = text;
    document.getElementById('log').appendChild(line);
  }
  function ask(request) {
    return CefCallBridge.query({ request: request,
      onSuccess: function (r) { results.answers.push(['ok', r]); log('answer: ' + r); },
      onFailure: function (code, m) { results.answers.push(['fail', code, m]); log('failure: ' + code + ' ' + m); } });
  }
  function get(url) {
    var x = new XMLHttpRequest();
    x.onload = function () { results.fetched[url] = x.status + ':' + x.responseText; };
    x.onerror = function () { results.fetched[url] = 'error'; };
    x.open('GET', url);
    x.send();
  }
  CefCallBridge.addEventListener('dataChanged', function (a, b) {
    results.events.push([a, b]);
    log('event dataChanged: ' + a);
  });
  ask('early');  // before the channel is up: waits for it
</script>
</body></html>)";

// Parent folders are created first, so nested paths such as files/report.txt or sub/page.html need
// one call; the ofstream temporary is flushed and closed at the end of the statement.
void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Each field is written by one hook below and read by the tests after a waitUntil.
class TestView : public QCefView {
  public:
    using QCefView::QCefView;

    // What onBeforePopup returns: the popup test expects true to open no window at all, and false
    // to leave the pop-up to the view.
    bool popupVerdict = true;
    QStringList popupTargets;
    // Left-button press positions as the view's own handler received them.
    QList<QPoint> presses;
    QString saveTo;  // empty: the download hook starts nothing
    // The newest announced item; a test compares it with an earlier copy to notice that a second
    // download was announced.
    QSharedPointer<QCefDownloadItem> download;
    QString suggested;
    int updates = 0;

  protected:
    // Records every target and sets dark cyan on the settings; with the verdict false, the popup
    // test finds that colour on the opened window's page.
    bool onBeforePopup(int64_t, const QString& targetUrl, QString&, CefWindowOpenDisposition,
                       QRect&, QCefSetting& settings) override {
        popupTargets << targetUrl;
        settings.setBackgroundColor(Qt::darkCyan);
        return popupVerdict;
    }
    // Keeps only the newest item and its suggested name; the item is started only when saveTo is
    // set, and the download test expects an unstarted one to end cancelled.
    void onNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item,
                           const QString& name) override {
        download = item;
        suggested = name;
        if (!saveTo.isEmpty()) item->start(saveTo, false);
    }
    // Every progress update must be for the item announced last.
    void onUpdateDownloadItem(const QSharedPointer<QCefDownloadItem>& item) override {
        EXPECT_EQ(download, item);
        ++updates;
    }
    // The base handler runs first, so the view's own press handling still happens; only left
    // presses are recorded.
    void mousePressEvent(QMouseEvent* event) override {
        QCefView::mousePressEvent(event);
        if (event->button() == Qt::LeftButton) presses << event->pos();
    }
};

class BrowserView : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(dist() / "index.html", kPage);
        writeFile(dist() / "ok.txt", "ok");
        writeFile(dist() / "files" / "report.txt", "report body\n");
        writeFile(dist() / "sub" / "page.html", "<p>a page further down</p>");
        writeFile(
            dist() / "frame.html",
            "<script>parent.postMessage(typeof CefCallBridge + ' ' + typeof qt, '*');</script>");
        writeFile(tmp.path() / "secret.txt", "secret");
        fs::create_symlink(tmp.path() / "secret.txt", dist() / "link-out.txt");
    }

    // Releases the view before the context, the reverse of the order open() creates them.
    void TearDown() override {
        view.reset();
        context.reset();
    }

    void open(QCefConfig config = {}) {
        config.setBridgeObjectName("CefCallBridge");
        config.setBackgroundColor(QColor("#222F59"));
        context = std::make_unique<QCefContext>(qApp, 0, nullptr, &config);
        context->addLocalFolderResource(QString::fromStdString(dist().string()), "http://app.local",
                                        0);
        view = std::make_unique<TestView>("http://app.local/index.html", nullptr);
        // Connected before the view is shown, so the first region report is kept.
        QObject::connect(view.get(), &QCefView::draggableRegionChanged,
                         [this](const QRegion& drag, const QRegion& noDrag) {
                             draggable = drag;
                             nonDraggable = noDrag;
                         });
        // The spy exists before show(), so the first loadEnd is counted. An ASSERT failure here
        // returns only from open(); the calling test carries on, marked as failed.
        QSignalSpy loaded(view.get(), &QCefView::loadEnd);
        view->resize(640, 400);
        view->show();
        ASSERT_TRUE(waitUntil([&] { return loaded.count() > 0; }));
    }

    // Runs code as a function body in the main frame and waits for its value. Each call takes a
    // fresh context id (1000, then 1001, ...), and the handler ignores results carrying any other
    // id, so a late result from an earlier call is never taken as this one's.
    QVariant js(const QString& code) {
        const int64_t context = nextContext++;
        QVariant result;
        bool got = false;
        auto c = QObject::connect(view.get(), &QCefView::reportJavascriptResult,
                                  [&](int, int64_t, int64_t ctx, const QVariant& r) {
                                      if (ctx != context) return;
                                      result = r;
                                      got = true;
                                  });
        EXPECT_TRUE(view->executeJavascriptWithResult(QCefView::MainFrameID, code, {}, context));
        EXPECT_TRUE(waitUntil([&] { return got; })) << code.toStdString();
        // Disconnected before returning, because the lambda captures locals of this call by
        // reference.
        QObject::disconnect(c);
        return result;
    }

    // The page is on screen: its bar (barHeight high) with the red button at
    // the right, and the page's own background below.
    bool painted(int barHeight) const {
        const QImage shot = view->grab().toImage();
        return shot.pixelColor(20, barHeight - 5) == QColor("#222f59") &&
               shot.pixelColor(640 - 36, barHeight / 2) == QColor("#c0392b") &&
               shot.pixelColor(20, barHeight + 200) == QColor("#f4f6fb");
    }

    fs::path dist() const { return tmp.path() / "dist"; }

    TestFolder tmp;
    std::unique_ptr<QCefContext> context;
    std::unique_ptr<TestView> view;
    int64_t nextContext = 1000;
    QRegion draggable;  // as last reported
    QRegion nonDraggable;
};

TEST_F(BrowserView, QueriesCallsEventsAndScriptResultsCrossTheBridge) {
    open();
    QList<QCefQuery> asked;
    QObject::connect(view.get(), &QCefView::cefQueryRequest,
                     [&](int browserId, int64_t frameId, const QCefQuery& q) {
                         EXPECT_EQ(view->browserId(), browserId);
                         EXPECT_EQ(QCefView::MainFrameID, frameId);
                         asked << q;
                     });
    // The page's first query may have been sent before we listened: ask anew.
    EXPECT_EQ(2, js("ask('{\"method\":\"getVersion\",\"params\":[]}'); ask('second'); return 2;"));
    // At least two, because the page's early query may or may not have been seen; the last two are
    // the ones just asked.
    ASSERT_TRUE(waitUntil([&] { return asked.size() >= 2; }));
    const QCefQuery first = asked[asked.size() - 2];
    const QCefQuery second = asked.last();
    EXPECT_EQ(QStringLiteral("{\"method\":\"getVersion\",\"params\":[]}"), first.request());
    EXPECT_EQ(QStringLiteral("second"), second.request());
    EXPECT_NE(first.id(), second.id());

    // Answered out of order, one from another thread; each reaches its own callback.
    QCefQuery reply(QString(), second.id(), "second");
    // Error code 0 for a success.
    reply.setResponseResult(true, QStringLiteral("V2.0"), 0);
    // Answered from another thread and joined before the refusal, so the success is sent first and
    // the second query is answered out of order.
    std::thread worker([&] { EXPECT_TRUE(view->responseQCefQuery(reply)); });
    worker.join();
    QCefQuery refusal(QString(), first.id());
    refusal.setResponseResult(false, QStringLiteral("bad"), 300101);
    EXPECT_TRUE(view->responseQCefQuery(refusal));
    // A second answer for an id already answered is refused.
    EXPECT_FALSE(view->responseQCefQuery(refusal));  // answered already
    // Answers reach the page asynchronously, so the count is polled. Only membership is checked
    // below, not order.
    ASSERT_TRUE(waitUntil([&] { return js("return results.answers.length;").toInt() >= 2; }));
    const QVariantList answers = js("return results.answers;").toList();
    EXPECT_EQ(2, answers.size());
    EXPECT_TRUE(answers.contains(QVariantList{"ok", "V2.0"}));
    EXPECT_TRUE(answers.contains(QVariantList{"fail", 300101, "bad"}));

    // Calls from the page.
    QSignalSpy calls(view.get(), &QCefView::invokeMethod);
    js("CefCallBridge.invokeMethod('minimize', 1, 'two', true); return 0;");
    ASSERT_TRUE(waitUntil([&] { return calls.count() == 1; }));
    // Argument 2 of the invokeMethod signal carries the method name and argument 3 the list of
    // arguments the page passed after it.
    EXPECT_EQ(QStringLiteral("minimize"), calls[0][2].toString());
    EXPECT_EQ((QVariantList{1, "two", true}), calls[0][3].toList());

    // Events, also from another thread; an event nobody listens to is harmless.
    QCefEvent event("dataChanged");
    event.arguments() << QStringLiteral("{\"progress\":40}") << 5;
    std::thread pusher([&] { EXPECT_TRUE(view->broadcastEvent(event)); });
    pusher.join();
    // An event with no listener still reports success.
    EXPECT_TRUE(view->broadcastEvent(QCefEvent("nobodyListens")));
    ASSERT_TRUE(waitUntil([&] { return js("return results.events.length;").toInt() == 1; }));
    EXPECT_EQ((QVariantList{"{\"progress\":40}", 5}), js("return results.events[0];").toList());

    // A script's return value comes back whole; only the main frame is reached.
    const QVariantMap map = js("return {k1: 'str', k2: true, k3: 100};").toMap();
    EXPECT_EQ(QStringLiteral("str"), map.value("k1").toString());
    EXPECT_EQ(true, map.value("k2").toBool());
    EXPECT_EQ(100, map.value("k3").toInt());
    // Frame 7 is not the main frame, so the call is refused.
    EXPECT_FALSE(view->executeJavascriptWithResult(7, "return 1;", {}, 1));

    QSignalSpy console(view.get(), &QCefView::consoleMessage);
    js("console.warn('careful'); return 0;");
    ASSERT_TRUE(waitUntil([&] { return console.count() > 0; }));
    EXPECT_EQ(QStringLiteral("careful"), console[0][0].toString());
    // The level the view reports for console.warn.
    EXPECT_EQ(1, console[0][1].toInt());

    // At least three log lines: the answer, the failure and the event, each written by the page's
    // handlers.
    ASSERT_TRUE(waitUntil(
        [&] { return js("return document.getElementById('log').children.length;").toInt() >= 3; }));
    EXPECT_TRUE(waitUntil([&] { return painted(60); }));
    guitest::saveScreenshot(view.get(), "browser_view_bridge");

    view->showDevTools();
    const auto tools = view->findChildren<QWebEngineView*>();
    // showDevTools adds a second engine view as its own top-level window.
    ASSERT_EQ(2, tools.size());  // the page's view and the tools' window
    EXPECT_TRUE(tools.last()->isWindow() && tools.last()->isVisible());
}

TEST_F(BrowserView, AnswersForALeftDocumentAreDropped) {
    open();
    QList<QCefQuery> asked;
    QObject::connect(view.get(), &QCefView::cefQueryRequest,
                     [&](int, int64_t, const QCefQuery& q) { asked << q; });
    js("ask('slow'); return 0;");
    ASSERT_TRUE(waitUntil([&] { return !asked.isEmpty() && asked.last().request() == "slow"; }));
    // The id of the query whose document is about to go away.
    const int64_t old = asked.last().id();

    QSignalSpy addresses(view.get(), &QCefView::addressChanged);
    QSignalSpy loaded(view.get(), &QCefView::loadEnd);
    view->browserReload();
    ASSERT_TRUE(waitUntil([&] { return loaded.count() > 0; }));
    // The new document's own first query shows it is attached.
    ASSERT_TRUE(waitUntil([&] { return asked.last().id() != old; }));
    QCefQuery late(QString(), old);
    late.setResponseResult(true, "late", 0);
    // The id belongs to the old document, so the answer is refused and nothing reaches the new
    // page.
    EXPECT_FALSE(view->responseQCefQuery(late));
    EXPECT_EQ(0, js("return results.answers.length;").toInt());
    // The page is named by the address it was asked for, not the engine's scheme.
    for (const auto& a : addresses) {
        EXPECT_EQ(QStringLiteral("http://app.local/index.html"), a[1].toString());
    }
}

TEST_F(BrowserView, VirtualHostServesOnlyFilesInsideTheFolder) {
    open();
    const QString secret = QString::fromStdString((tmp.path() / "secret.txt").string());
    struct Case {
        QString url;
        QString expected;
    };
    // Relative entries resolve against /index.html. Encoded dot-dot forms, the symlink out of the
    // folder, a missing file and a file address all end in onerror, giving "error" rather than a
    // status.
    const QList<Case> cases = {
        {"/ok.txt", "200:ok"},
        {"files/report.txt", "200:report body\n"},
        {"http://app.local/ok.txt", "200:ok"},
        {"/..%2fsecret.txt", "error"},
        {"/files/..%2f..%2fsecret.txt", "error"},
        {"/%2e%2e/secret.txt", "error"},
        {"/link-out.txt", "error"},
        {"/missing.txt", "error"},
        {"file://" + secret, "error"},
    };
    QString script;
    // Each URL is also its key in results.fetched, so the lookup below uses the same string.
    for (const auto& c : cases) script += "get('" + c.url + "');";
    js(script + "return 0;");
    ASSERT_TRUE(waitUntil(
        [&] { return js("return Object.keys(results.fetched).length;").toInt() == cases.size(); }));
    const QVariantMap fetched = js("return results.fetched;").toMap();
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, fetched.value(c.url).toString()) << c.url.toStdString();
    }

    // A frame inside the page (whatever it shows) gets neither the bridge nor
    // the channel under it.
    js("window.addEventListener('message', function (e) { results.frame = e.data; });"
       "var f = document.createElement('iframe'); f.src = 'frame.html';"
       "document.body.appendChild(f); return 0;");
    ASSERT_TRUE(waitUntil([&] { return !js("return results.frame || '';").toString().isEmpty(); }));
    EXPECT_EQ(QStringLiteral("undefined undefined"), js("return results.frame;").toString());
}

// The engine keeps no cookies for the scheme the virtual host's pages come
// from; the view does, and the page sees them as document.cookie: the one the
// application adds, and its own, which later documents of the host see too.
TEST_F(BrowserView, CookiesOfTheVirtualHostAreThePagesOwn) {
    open();
    EXPECT_TRUE(
        context->addCookie("test_cookie", "this is a cookie", "", "http://app.local/index.html"));
    EXPECT_FALSE(context->addCookie("elsewhere", "x", "other.local", "http://app.local/"));
    // Cookies the view holds for app.local and still unexpired now, read from the context's own
    // store.
    const auto kept = [&] {
        return context->impl().cookies.of("app.local", QDateTime::currentMSecsSinceEpoch()).size();
    };
    const auto reload = [&](const QString& path = "/index.html") {
        QSignalSpy loaded(view.get(), &QCefView::loadEnd);
        view->navigateToUrl("http://app.local" + path);
        EXPECT_TRUE(waitUntil([&] { return loaded.count() > 0; }));
    };
    // The cookie is added after the first load, so it appears from the next document on.
    reload();
    EXPECT_EQ(QStringLiteral("test_cookie=this is a cookie"),
              js("return document.cookie;").toString());
    EXPECT_EQ(true, js("return navigator.cookieEnabled;"));

    // What the page sets, as a browser takes it or drops it.
    const QStringList assignments = {
        "mine=1",
        "deep=2; path=/sub",
        " spaced = 3 ; Path=/",
        "bare",
        "theirs=4; domain=other.local",
        "secret=5; HttpOnly",
        "old=6; expires=Thu, 01 Jan 1970 00:00:00 GMT",
        "mine=7",  // replaces the first
    };
    QString script;
    for (const QString& a : assignments) script += "document.cookie = '" + a + "';";
    EXPECT_EQ(QStringLiteral("test_cookie=this is a cookie; spaced=3; bare; mine=7"),
              js(script + "return document.cookie;").toString());
    ASSERT_TRUE(waitUntil([&] { return kept() == 5; }));

    // Later documents of the host start with them; a deeper path sees its own first.
    reload();
    EXPECT_EQ(QStringLiteral("test_cookie=this is a cookie; spaced=3; bare; mine=7"),
              js("return document.cookie;").toString());
    // /sub/page.html matches both /sub and /; the longer path is listed first.
    reload("/sub/page.html");
    EXPECT_EQ(QStringLiteral("deep=2; test_cookie=this is a cookie; spaced=3; bare; mine=7"),
              js("return document.cookie;").toString());

    // Removed by an expiry now (of the same name and path), here and for
    // the next document.
    EXPECT_EQ(QStringLiteral("deep=2; test_cookie=this is a cookie; spaced=3; bare; mine=7"),
              js("document.cookie = 'mine=; max-age=0'; return document.cookie;").toString());
    // With path=/ both mine and bare match and go, leaving three in the store.
    EXPECT_EQ(QStringLiteral("deep=2; test_cookie=this is a cookie; spaced=3"),
              js("document.cookie = 'mine=; max-age=0; path=/';"
                 "document.cookie = 'bare; path=/; max-age=-1'; return document.cookie;")
                  .toString());
    ASSERT_TRUE(waitUntil([&] { return kept() == 3; }));
    reload();
    EXPECT_EQ(QStringLiteral("test_cookie=this is a cookie; spaced=3"),
              js("return document.cookie;").toString());
}

// Windows the view opens for pop-ups are top-level widgets named qcef-popup.
QList<QWidget*> popupWindows() {
    QList<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "qcef-popup") found << w;
    }
    return found;
}

TEST_F(BrowserView, PopupsGoToTheHookAndOpenOnlyWebAddresses) {
    open();
    // The hook takes them: nothing opens in the application.
    view->popupVerdict = true;
    // An app.local address whose path holds another address; the hook receives it unchanged.
    js("window.open('http://app.local/https://example.org/a?b=1'); return 0;");
    ASSERT_TRUE(waitUntil([&] { return view->popupTargets.size() == 1; }));
    EXPECT_EQ(QStringLiteral("http://app.local/https://example.org/a?b=1"), view->popupTargets[0]);
    EXPECT_TRUE(popupWindows().isEmpty());

    // The hook leaves them to the view: only web addresses get a window. The
    // engine itself stops local files before the hook sees them.
    view->popupVerdict = false;
    js("window.open('ftp://example.invalid/y'); window.open('file:///etc/hostname');"
       "window.open('http://example.invalid/z'); return 0;");
    // The file address never reaches the hook, so three targets in all: the first, ftp and http.
    ASSERT_TRUE(waitUntil([&] { return view->popupTargets.size() == 3; }));
    EXPECT_EQ(QStringLiteral("ftp://example.invalid/y"), view->popupTargets[1]);
    EXPECT_EQ(QStringLiteral("http://example.invalid/z"), view->popupTargets[2]);
    const auto windows = popupWindows();
    // Of the two left to the view, only the http one gets a window.
    ASSERT_EQ(1, windows.size());
    EXPECT_EQ(QColor(Qt::darkCyan), windows[0]->findChild<QWebEnginePage*>()->backgroundColor());
}

TEST_F(BrowserView, DraggableRegionsFollowThePageAndPressesReachTheView) {
    open();
    ASSERT_TRUE(waitUntil([&] { return draggable.contains(QPoint(20, 30)); }));
    // x 604, y 30 lies inside the button, which spans x 584 to 624 and y 10 to 50.
    const QPoint close(640 - 16 - 20, 30);  // the no-drag button at the bar's right end
    EXPECT_FALSE(draggable.contains(close));
    EXPECT_TRUE(nonDraggable.contains(close));
    EXPECT_FALSE(draggable.contains(QPoint(20, 80)));

    // Growing the bar to 100px must produce a new region report that covers y 80.
    js("document.getElementById('bar').style.height = '100px'; return 0;");
    ASSERT_TRUE(waitUntil([&] { return draggable.contains(QPoint(20, 80)); }));

    // Presses on the engine's widget reach the view's handler in view coordinates.
    QWidget* surface = view->findChild<QWebEngineView*>()->focusProxy();
    ASSERT_NE(nullptr, surface);
    QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(20, 30));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(20, 30));
    // Checked right after the synthetic events, without waiting.
    ASSERT_EQ(1, view->presses.size());
    EXPECT_EQ(QPoint(20, 30), view->presses[0]);

    EXPECT_TRUE(waitUntil([&] { return painted(100); }));
    guitest::saveScreenshot(view.get(), "browser_view_drag_bar");
}

TEST_F(BrowserView, DownloadsAreAnnouncedStartedAndFollowed) {
    open();
    const QString target = QString::fromStdString((tmp.path() / "saved" / "copy.txt").string());
    // Set before the click, so the hook starts the download into a folder that does not exist yet.
    view->saveTo = target;
    js("document.getElementById('dl').click(); return 0;");
    ASSERT_TRUE(waitUntil([&] { return view->download && view->download->isComplete(); }));
    EXPECT_EQ(QStringLiteral("report.txt"), view->suggested);
    EXPECT_EQ(target, view->download->fullPath());
    EXPECT_EQ(100, view->download->percentComplete());
    EXPECT_FALSE(view->download->isCanceled());
    EXPECT_GE(view->updates, 1);
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray("report body\n"), saved.readAll());

    // A download the hook does not start is cancelled.
    view->saveTo.clear();
    // Kept to tell the second announcement apart from the first.
    const auto first = view->download;
    js("document.getElementById('dl').click(); return 0;");
    ASSERT_TRUE(waitUntil([&] { return view->download != first; }));
    EXPECT_TRUE(view->download->isCanceled());
    EXPECT_TRUE(view->download->fullPath().isEmpty());
}

// The OS chooses a port for the listen on port 0; the probe closes on return, leaving that port
// unused.
int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Local addresses of listening TCP sockets on a port, as /proc/net/tcp writes them.
QStringList listeners(int port) {
    QStringList found;
    QFile table("/proc/net/tcp");
    if (!table.open(QIODevice::ReadOnly)) return found;
    const QString suffix = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray& line : table.readAll().split('\n')) {
        const auto fields = QString::fromLatin1(line).simplified().split(' ');
        if (fields.size() > 3 && fields[1].endsWith(suffix) && fields[3] == "0A") {
            found << fields[1].left(8);
        }
    }
    return found;
}

TEST_F(BrowserView, RemoteDebuggingListensOnLoopbackOnly) {
    const int port = freePort();
    // Whatever the environment asks for, the context binds loopback.
    qputenv("QTWEBENGINE_REMOTE_DEBUGGING", "0.0.0.0:" + QByteArray::number(port));
    QCefConfig config;
    config.setRemoteDebuggingPort(port);
    config.addCommandLineSwitchWithValue("renderer-process-limit", "1");
    // Neither of the switches that follow may reach the engine's flags, even when hidden inside
    // another switch's value; renderer-process-limit passes as --renderer-process-limit=1.
    config.addCommandLineSwitchWithValue("js-flags", "x --remote-debugging-address=0.0.0.0");
    config.addCommandLineSwitch("--no-sandbox");
    open(config);
    EXPECT_EQ("127.0.0.1:" + QByteArray::number(port), qgetenv("QTWEBENGINE_REMOTE_DEBUGGING"));
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    EXPECT_TRUE(flags.contains("--renderer-process-limit=1")) << flags.toStdString();
    EXPECT_FALSE(flags.contains("remote-debugging")) << flags.toStdString();
    EXPECT_FALSE(flags.contains("no-sandbox")) << flags.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !listeners(port).isEmpty(); }));
    EXPECT_EQ(QStringList{"0100007F"}, listeners(port));
}

TEST_F(BrowserView, NoRemoteDebuggingWithoutAPort) {
    const int port = freePort();
    // Without a port in the config, the context must clear this variable.
    qputenv("QTWEBENGINE_REMOTE_DEBUGGING", "0.0.0.0:" + QByteArray::number(port));
    open();
    EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_REMOTE_DEBUGGING"));
    // The page is up, so the engine has started: nothing listens.
    EXPECT_EQ(1, js("return 1;").toInt());
    EXPECT_TRUE(listeners(port).isEmpty());
}

}  // namespace

namespace {

// Counts context-menu events passed up to the view's parent.
class MenuHost : public QWidget {
  public:
    int menus = 0;

  protected:
    void contextMenuEvent(QContextMenuEvent*) override { ++menus; }
};

// The first visible top-level QMenu, or null when none is open.
QMenu* openMenu() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) return menu;
    }
    return nullptr;
}

TEST_F(BrowserView, RightClicksFollowTheViewsContextMenuPolicy) {
    open();
    MenuHost host;
    // Reparented so a right click the view does not handle reaches host's contextMenuEvent.
    view->setParent(&host);
    host.resize(640, 400);
    host.show();
    QWidget* surface = view->findChild<QWebEngineView*>()->focusProxy();
    auto rightClick = [&] { QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(20, 100)); };

    // Without a menu of its own the view leaves the click to the window.
    view->setContextMenuPolicy(Qt::NoContextMenu);
    rightClick();
    ASSERT_TRUE(waitUntil([&] { return host.menus == 1; }));
    EXPECT_EQ(nullptr, openMenu());

    // By default the page gets the engine's standard menu.
    view->setContextMenuPolicy(Qt::DefaultContextMenu);
    rightClick();
    ASSERT_TRUE(waitUntil([&] { return openMenu() != nullptr; }));
    EXPECT_EQ(1, host.menus);
    openMenu()->close();
    // host is a local and deletes its children when destroyed, while view is still owned by the
    // fixture's unique_ptr, so the view is detached first.
    view->setParent(nullptr);
}

}  // namespace
