// The application's only window: a frameless window whose whole client area
// is the page, joined to the router that answers the page's requests and
// pushes its events, and carrying out the router's window commands, the tray,
// the loading overlay, the hand-off of a downloaded update to the updater and
// the debug menu. Work on a drive never goes on without it.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QVariantList>
#include <cstdint>
#include <memory>

#include "browserview/qcef_query.h"
#include "hubwell/api_router.h"
#include "hubwell/window_cmd.h"
#include "update_hand_off.h"
#include "widgets/qwidget_base.h"

class CefViewWidget;
class ClosingOverlay;
class Freshet;
class LoadingOverlay;
class SystemTray;
class Ui_CMainFrame;

class CMainFrame : public QWidgetBase {
    Q_OBJECT

  public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    CefViewWidget* view() const { return view_; }
    ApiRouter* router() const { return router_.get(); }

  public slots:
    void OnShowWindow();
    // Every way of closing (the window's close, the page's "closeWindow", the
    // tray's exit) comes here. Work that may not be cut short (an erase, a
    // firmware write) is waited for with the window up, saying so; other
    // work (a scan, a backup) is stopped, for a few seconds at most; then the
    // event loop ends.
    void OnClose();
    void OnHideSystemTray();
    void onInvokeSystemCommand(window_cmd command, QVariantList arguments);

    void onLoadStart(int browserId, int64_t frameId, bool isMainFrame, int transitionType);
    void onLoadEnd(int browserId, int64_t frameId, bool isMainFrame, int httpStatusCode);
    void onLoadError(int browserId, int64_t frameId, bool isMainFrame, int errorCode,
                     const QString& errorMsg, const QString& failedUrl);
    void onAddressChanged(int64_t frameId, const QString& url);
    void onConsoleMessage(const QString& message, int level);
    void onQCefQueryRequest(int browserId, int64_t frameId, const QCefQuery& query);
    void onResponseAsyncMessage(QString eventName, QString data);
    // Runs on the thread that answered (a router worker for queued requests).
    void onResponseQueryMethod(int64_t queryId, QString method, QString resonse);

    void onBtnShowDevToolsClicked();
    void onBtnChangeValueClicked();
    void onBtnPrefTest();
    void onBtnCallJSCodeClicked();
    void onBtnReloadClick();
    void onBtnOpenDebugMode();

    void downloadFinished(QString url, QString filepath);
    void cancelDownload(QString url, int code);

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    static QString closingMessage(const ApiRouter::RunningWork& work);
    // One look at the work still running, while a close waits for it.
    void continueClosing();
    void finishClosing();
    void initWebView();
    void launchUpgrade(const QString& url);
    // The window back, on the start page (or the debug page), after an update
    // that did not happen.
    void restoreAfterFailedUpdate();

    Ui_CMainFrame* ui_ = nullptr;
    SystemTray* tray_ = nullptr;
    LoadingOverlay* overlay_ = nullptr;
    CefViewWidget* view_ = nullptr;
    bool debugMode_ = false;
    // No Qt parent: it goes first in the destructor, so that its workers are
    // joined while the window they answer through still stands.
    std::unique_ptr<ApiRouter> router_;
    Freshet* freshet_ = nullptr;  // the process's one, not ours
    app::UpdateAnnouncements announcements_;

    bool closing_ = false;       // a close was asked for
    bool closeAllowed_ = false;  // nothing is left to wait for: the window may go
    ClosingOverlay* closingOverlay_ = nullptr;
    QElapsedTimer stopping_;  // since the first stop of this close
    // The stop goes out again every second: a backup pass that reaches the
    // device library after one starts with the stop cleared.
    QElapsedTimer lastStop_;
};
