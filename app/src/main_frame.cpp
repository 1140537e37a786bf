/*
 * The main window builds its frame, tray, ApiRouter and Freshet link, registers the page folder
 * under the page origin, and wires a CefViewWidget to the router and to itself. Page queries go to
 * the router, and its replies and events come back to the view. A close is two-phase: OnClose
 * schedules continueClosing, which polls the router's running work every 100 ms behind a
 * ClosingOverlay. It sends the page's "stop" at most once a second and gives up after 5 s unless
 * the work must finish. finishClosing then sets closeAllowed_ so the next OnClose quits. An update
 * runs only for an address the update server announced, and only with a matching digest.
 */
#include "main_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDesktopWidget>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>
#include <QtDebug>
#include <algorithm>

#include "app_identity.h"
#include "app_log.h"
#include "basalt/hesk_system.h"
#include "browserview/qcef_context.h"
#include "browserview/qcef_event.h"
#include "cef_view_widget.h"
#include "closing_overlay.h"
#include "freshet/freshet.h"
#include "hubwell/api_router.h"
#include "platform/paths.h"
#include "ui_main_frame.h"
#include "utility/process.h"
#include "widgets/loading_overlay.h"
#include "widgets/system_tray.h"

namespace {

// The one download this window asks for.
const QString kUpdateKey = QStringLiteral("https://update.belkara.local/");

// How often a close looks at the work it waits for, and how long a stop may
// take before the program ends without the work.
constexpr int kCloseLookMs = 100;
// While stoppable work runs, "stop" is sent again every second.
constexpr int kStopResendMs = 1000;
constexpr int kStopBoundMs = 5000;

// Read afresh on each call, so a change in the option counts at the next right click.
bool debugFlag() {
    return CHeskSystem::getHeskInstance()->getOption()->Getdebug() == 1;
}

// For the log only: arguments are joined with single spaces and not quoted, so {"a","b c"} gives
// "a b c".
std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        if (!text.empty()) text += ' ';
        text += argument;
    }
    return text;
}

}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : QWidgetBase(parent), ui_(new Ui_CMainFrame) {
    ui_->setupUi(this);
    // The tray is deleted by hand in the destructor.
    tray_ = new SystemTray(this, QApplication::desktop());
    ui_->btn_close->loadPixmap(QStringLiteral(":/image/btn_close3.png"), 3);
    ui_->btn_min->loadPixmap(QStringLiteral(":/image/btn_min3.png"), 3);
    ui_->btn_setting->loadPixmap(QStringLiteral(":/image/btn_setting3.png"), 3);

    ui_->label_title->setText(QLatin1String(app::kProductTitle));
    ui_->title_bar->hide();
    setWindowTitle(QLatin1String(app::kProductTitle));
    setWindowIcon(QIcon(QStringLiteral(":/image/ico.ico")));

    // Must exist before initWebView, which connects to router_.get().
    router_ = std::make_unique<ApiRouter>(this);

    freshet_ = Freshet::getInstance();
    connect(freshet_, &Freshet::cancelDownloaded, this, &CMainFrame::cancelDownload);
    connect(freshet_, &Freshet::downloadFinished, this, &CMainFrame::downloadFinished);

    // Without a context nothing is registered. The page folder is registered before the view is
    // made, so the start address resolves on its first load.
    if (QCefContext* context = QCefContext::instance()) {
        const QString pages =
            QString::fromStdString((platform::programFolder() / app::kPageFolder).string());
        context->addLocalFolderResource(QDir::toNativeSeparators(pages), app::pageOrigin(), 0);
        context->addCookie(QStringLiteral("test_cookie"), QStringLiteral("this is a cookie"),
                           QString(), app::startAddress());
    }
    initWebView();
    // Made after the view, so it lies above it as a later sibling.
    overlay_ = new LoadingOverlay(this);
    setStyleSheet(QStringLiteral("QWidget{background-color:#000;border-radius:30px;}"));
}

CMainFrame::~CMainFrame() {
    // The router goes first, while the window and the view it reports to still stand.
    router_.reset();
    tray_->hide();
    delete tray_;
    delete ui_;
}

void CMainFrame::initWebView() {
    if (view_) {
        // A later delete, since the old view may still be delivering a signal.
        view_->deleteLater();
        view_ = nullptr;
    }
    view_ = new CefViewWidget(app::startAddress(), nullptr, this);
    // Right clicks reach the window's own (debug) menu.
    view_->setContextMenuPolicy(Qt::NoContextMenu);

    // The connection types decide where each handler runs.
    connect(this, &QWidgetBase::windowDeviceChange, router_.get(), &ApiRouter::onWindowDeviceChange,
            Qt::DirectConnection);
    // Auto: direct when emitted on the window's thread, queued from any other.
    connect(router_.get(), &ApiRouter::invokeSystemCommand, this,
            &CMainFrame::onInvokeSystemCommand, Qt::AutoConnection);
    // Queued: always handled on the window's thread, on a later turn of its loop.
    connect(router_.get(), &ApiRouter::processMessageUpdated, this,
            &CMainFrame::onResponseAsyncMessage, Qt::QueuedConnection);
    // Direct: a queued request's reply leaves from the worker that made it
    // (the view takes it to its own thread).
    connect(router_.get(), &ApiRouter::responseQueryMethod, this,
            &CMainFrame::onResponseQueryMethod, Qt::DirectConnection);
    connect(view_, &QCefView::invokeMethod, router_.get(), &ApiRouter::onInvokeMethod);
    connect(view_, &QCefView::cefQueryRequest, this, &CMainFrame::onQCefQueryRequest);
    connect(view_, &QCefView::loadStart, this, &CMainFrame::onLoadStart);
    connect(view_, &QCefView::loadEnd, this, &CMainFrame::onLoadEnd);
    connect(view_, &QCefView::loadError, this, &CMainFrame::onLoadError);
    connect(view_, &QCefView::addressChanged, this, &CMainFrame::onAddressChanged);
    connect(view_, &QCefView::consoleMessage, this, &CMainFrame::onConsoleMessage);
    ui_->layout_webView->addWidget(view_);
}

// ---- Window -----------------------------------------------------------------

void CMainFrame::OnShowWindow() {
    // showNormal restores a minimized window, which show alone does not.
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void CMainFrame::OnClose() {
    if (closeAllowed_) {
        // closeAllWindows reaches closeEvent, which now lets the close through.
        QApplication::closeAllWindows();
        QCoreApplication::quit();
        return;
    }
    // Repeated requests during the wait start no second polling chain.
    if (closing_) return;
    closing_ = true;
    APP_LOG(LOG_NOTICE, "CMainFrame::OnClose", "Close asked for");
    // Looked at once the request that asked has returned (the page's
    // "closeWindow" comes through the router).
    QTimer::singleShot(0, this, &CMainFrame::continueClosing);
}

// What the close waits for, in the window's words.
QString CMainFrame::closingMessage(const ApiRouter::RunningWork& work) {
    // Exact match on a method name among the running requests.
    const auto running = [&](const char* method) {
        return std::find(work.requests.begin(), work.requests.end(), QLatin1String(method)) !=
               work.requests.end();
    };
    // Checked in order: example, mustFinish empty with requests {"diskScan","autoBackupFiles"}
    // gives the disk scan message. Any non-empty mustFinish other than "updateFw" is named an
    // erase.
    if (work.mustFinish == QLatin1String("updateFw")) {
        return tr(
            "A firmware update is under way and must not be cut short. The program "
            "closes once it has ended.");
    }
    if (!work.mustFinish.isEmpty()) {
        return tr(
            "An erase of the drive is under way and must not be cut short. The program "
            "closes once it has ended.");
    }
    if (running("diskScan")) {
        return tr("Stopping the disk scan before the program closes...");
    }
    if (running("autoBackupFiles")) {
        return tr("Stopping the backup before the program closes...");
    }
    if (work.pluginThread) return tr("Stopping the automatic backup before the program closes...");
    return tr("Finishing the work in progress before the program closes...");
}

void CMainFrame::continueClosing() {
    const ApiRouter::RunningWork work = router_->runningWork();
    // Nothing running: the close goes through at once, with no overlay.
    if (work.idle()) return finishClosing();
    const QString message = closingMessage(work);
    // The overlay is made once; later looks only update its text.
    if (!closingOverlay_) {
        // The window stays (or comes back from the tray) while work runs.
        OnShowWindow();
        closingOverlay_ = new ClosingOverlay(this);
        closingOverlay_->show();
        closingOverlay_->setFocus();
    }
    // Logged only when the text changes, not every 100 ms.
    if (closingOverlay_->message() != message) {
        APP_LOG(LOG_NOTICE, "CMainFrame::continueClosing", "%s", message.toLocal8Bit().constData());
        closingOverlay_->setMessage(message);
    }
    // Work that must finish has no time bound. Invalidating restarts the 5 s bound from zero once
    // only stoppable work is left.
    if (!work.mustFinish.isEmpty()) {
        stopping_.invalidate();
    } else {
        if (!stopping_.isValid()) stopping_.start();
        // Example: the first look starts the clock and sends "stop"; it is resent near 1, 2, 3 and
        // 4 s, and near 5 s the program ends without the work.
        if (stopping_.hasExpired(kStopBoundMs)) {
            APP_LOG(LOG_CRITICAL, "CMainFrame::continueClosing",
                    "The work did not stop within %d ms: the program ends without it",
                    kStopBoundMs);
            return finishClosing();
        }
        // The page's own stop.
        if (!lastStop_.isValid() || lastStop_.hasExpired(kStopResendMs)) {
            router_->InvokeSyncMethod(QStringLiteral("stop"), {});
            lastStop_.start();
        }
    }
    // Each look schedules the next; the chain ends only in finishClosing.
    QTimer::singleShot(kCloseLookMs, this, &CMainFrame::continueClosing);
}

void CMainFrame::finishClosing() {
    closeAllowed_ = true;
    // closing_ is still true here, but OnClose checks closeAllowed_ first.
    OnClose();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (closeAllowed_) {
        QWidgetBase::closeEvent(event);
        return;
    }
    // Before the wait has ended, a close from the window system or the title button starts it
    // instead.
    event->ignore();
    OnClose();
}

void CMainFrame::OnHideSystemTray() {
    tray_->hideWindowToTray(QStringLiteral("系统提示"),
                            QStringLiteral("系统存放至托盘\n双击可再次激活"));
}

// Commands come from the router, through the Auto connection.
void CMainFrame::onInvokeSystemCommand(window_cmd command, QVariantList arguments) {
    switch (command) {
        case CMD_CLOSE_WINDOW:
            OnClose();
            break;
        case CMD_MINIMIZE_WINDOW:
            showMinimized();
            break;
        case CMD_HIDE_WINDOW_SYSTEM_TRAY:
            OnHideSystemTray();
            break;
        case CMD_RELOAD_WINDOW:
            onBtnReloadClick();
            break;
        case CMD_LAUNCH_APP_UPGRADE:
            // An upgrade without an address argument is ignored.
            if (!arguments.isEmpty()) launchUpgrade(arguments.first().toString());
            break;
    }
}

// ---- Page -------------------------------------------------------------------

void CMainFrame::onLoadStart(int browserId, int64_t frameId, bool isMainFrame, int transitionType) {
    qDebug().nospace() << "onLoadStart, browserId:" << browserId << ", frameId:" << frameId
                       << ", isMainFrame:" << isMainFrame << ", transitionType:" << transitionType;
    // Shown on each load start and hidden on end or error.
    if (overlay_) overlay_->show();
}

void CMainFrame::onLoadEnd(int, int64_t, bool, int) {
    if (overlay_) overlay_->hide();
}

void CMainFrame::onLoadError(int browserId, int64_t frameId, bool isMainFrame, int errorCode,
                             const QString&, const QString&) {
    qCritical().nospace() << "onLoadError, browserId:" << browserId << ", frameId:" << frameId
                          << ", isMainFrame:" << isMainFrame << ", errorCode:" << errorCode;
    if (overlay_) overlay_->hide();
}

void CMainFrame::onAddressChanged(int64_t frameId, const QString& url) {
    qDebug().nospace().noquote() << "AddressChanged, frameId:" << frameId << ", url:" << url;
}

void CMainFrame::onConsoleMessage(const QString&, int) {}

void CMainFrame::onQCefQueryRequest(int, int64_t, const QCefQuery& query) {
    // The router's reply comes back through onResponseQueryMethod with this same id.
    router_->cefQueryRequest(query.request(), query.id());
}

void CMainFrame::onResponseAsyncMessage(QString eventName, QString data) {
    if (!view_) return;
    QCefEvent event(eventName);
    // The data goes as the event's single argument.
    event.arguments().append(data);
    view_->broadcastEvent(event);
}

void CMainFrame::onResponseQueryMethod(int64_t queryId, QString method, QString resonse) {
    // Every reply is noted; launchUpgrade later asks these announcements for a URL's digest. This
    // runs on the thread that emitted, per the direct connection.
    announcements_.noteReply(method, resonse);
    QCefQuery query(QString(), queryId, method);
    // Each reply goes back marked as a success, with code 0.
    query.setResponseResult(true, resonse, 0);
    if (view_) view_->responseQCefQuery(query);
}

// ---- Debug menu -------------------------------------------------------------

void CMainFrame::contextMenuEvent(QContextMenuEvent*) {
    // Without the debug option a right click does nothing.
    if (!debugFlag()) return;
    auto* menu = new QMenu(this);
    // The menu deletes itself once closed, so right clicks don't pile up menus; popup does not
    // block.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The window's own black style would reach its child menu and hide the
    // entries: the application's menu style, on the menu itself.
    menu->setStyleSheet(qApp->styleSheet());
    menu->addAction(QStringLiteral("触发回调测试"), this, &CMainFrame::onBtnChangeValueClicked);
    menu->addSeparator();
    menu->addAction(QStringLiteral("DevTool"), this, &CMainFrame::onBtnShowDevToolsClicked);
    menu->addSeparator();
    menu->addAction(QStringLiteral("性能测试"), this, &CMainFrame::onBtnPrefTest);
    menu->addSeparator();
    menu->addAction(tr("reload"), this, &CMainFrame::onBtnReloadClick);
    menu->addSeparator();
    menu->addAction(tr("JS Test"), this, &CMainFrame::onBtnCallJSCodeClicked);
    menu->addSeparator();
    menu->addAction(
        debugMode_ ? QStringLiteral("关闭调试模式") : QStringLiteral("打开调试模式(port:8080)"),
        this, &CMainFrame::onBtnOpenDebugMode);
    menu->popup(QCursor::pos());
}

void CMainFrame::onBtnShowDevToolsClicked() {
    if (view_) view_->showDevTools();
}

void CMainFrame::onBtnChangeValueClicked() {
    if (!view_) return;
    QCefEvent event(QStringLiteral("valueChange"));
    event.arguments().append(QStringLiteral("客户端回调Json消息"));
    view_->broadcastEvent(event);
}

void CMainFrame::onBtnPrefTest() {
    // A fixed set of arguments, sent through the router's asynchronous path.
    router_->InvokeAsyncMethod(QStringLiteral("prefTest"),
                               {QStringLiteral("D:\\"), 5, 8, 1, 8, 1, 32, 16, 32, 16, 3, 3});
}

void CMainFrame::onBtnCallJSCodeClicked() {
    if (!view_) return;
    view_->executeJavascriptWithResult(
        QCefView::MainFrameID,
        QStringLiteral("alert('hello QCefView'); return {k1: 'str', k2: true, k3: 100};"),
        QString(), 1000);
}

void CMainFrame::onBtnReloadClick() {
    if (!view_) return;
    // In debug mode the page loaded, possibly the remote server, is reloaded; otherwise the view
    // goes back to the start address.
    if (debugMode_) {
        view_->browserReload();
    } else {
        view_->navigateToUrl(app::startAddress());
    }
}

void CMainFrame::onBtnOpenDebugMode() {
    if (!view_) return;
    if (debugMode_) {
        view_->navigateToUrl(app::startAddress());
    } else {
        const std::string remote = CHeskSystem::getHeskInstance()->getOption()->GetremoteServer();
        APP_LOG(LOG_INFO, "CMainFrame::onBtnOpenDebugMode", "Run Debug Mode URL: %s",
                remote.c_str());
        // The remote address comes from the options as given.
        view_->navigateToUrl(QString::fromStdString(remote));
    }
    // The flag flips after the navigation, so the next call goes the other way.
    debugMode_ = !debugMode_;
}

// ---- Update -----------------------------------------------------------------

void CMainFrame::launchUpgrade(const QString& url) {
    qDebug().noquote() << "Start Update  URL: " + url;
    const QString refusal = app::updateAddressRefusal(url, app::configuredUpdateHost());
    // Refused when the address check gives a reason, or when no reply ever announced a digest for
    // this exact URL.
    if (!refusal.isEmpty() || !announcements_.digestFor(url)) {
        APP_LOG(LOG_CRITICAL, "CMainFrame::launchUpgrade", "Update Refused:%s, %s",
                url.toLocal8Bit().constData(),
                refusal.isEmpty() ? "not announced by the update server"
                                  : refusal.toLocal8Bit().constData());
        return;
    }
    freshet_->setDownloadUrl(kUpdateKey, url);
    freshet_->startForUpdates(kUpdateKey);
    // Hidden during the download. A cancel or a failed finish shows the window again.
    hide();
}

void CMainFrame::restoreAfterFailedUpdate() {
    OnShowWindow();
    onBtnReloadClick();
}

void CMainFrame::downloadFinished(QString url, QString filepath) {
    qDebug().noquote() << "URL:" + url + " Download Path: " + filepath;
    const std::string updater = utility::getAppDir() + "update";
    // Checks run in order: updater present, then digest. Each failure deletes the download and
    // restores the window.
    if (!QFileInfo(QString::fromStdString(updater)).isFile()) {
        APP_LOG(LOG_CRITICAL, "CMainFrame::downloadFinished", "Update File Not Exist:%s",
                updater.c_str());
        app::removeDownload(filepath);
        restoreAfterFailedUpdate();
        return;
    }
    const std::optional<QString> digest = announcements_.digestFor(url);
    const std::string archive = filepath.toLocal8Bit().toStdString();
    if (!digest || !app::fileHasDigest(archive, *digest)) {
        APP_LOG(LOG_CRITICAL, "CMainFrame::downloadFinished",
                "Update Archive Refused:%s, its digest is not the announced one", archive.c_str());
        app::removeDownload(filepath);
        restoreAfterFailedUpdate();
        return;
    }
    const std::vector<std::string> command =
        app::updaterArguments(updater, archive, utility::getAppDir());
    APP_LOG(LOG_INFO, "CMainFrame::downloadFinished", "Upgrade Command:%s",
            joined(command).c_str());
    // The updater ends this program before it places the update; returning
    // means it did not get that far.
    const int code = utility::runProcess(command);
    // The download is removed whatever the exit code.
    app::removeDownload(filepath);
    if (code == 0) {
        APP_LOG(LOG_NOTICE, "CMainFrame::downloadFinished", "Update applied");
        // Through OnClose, so a success still waits for running work before quitting.
        OnClose();
        return;
    }
    APP_LOG(LOG_CRITICAL, "CMainFrame::downloadFinished", "Updater Exit Code:%d", code);
    restoreAfterFailedUpdate();
}

void CMainFrame::cancelDownload(QString url, int code) {
    qDebug().noquote() << "URL:" + url + " Exit Code : " + QString::number(code);
    // Any cancel, whatever its code, brings the window back and reloads the page.
    restoreAfterFailedUpdate();
}
