// The application's only window: a frameless window whose whole client area
// is the page, joined to the router that answers the page's requests and
// pushes its events, and carrying out the router's window commands, the tray,
// the loading overlay, the hand-off of a downloaded update to the updater and
// the debug menu.
#pragma once

#include <QString>
#include <QVariantList>
#include <cstdint>
#include <memory>

#include "browserview/qcef_query.h"
#include "hubwell/window_cmd.h"
#include "update_hand_off.h"
#include "widgets/qwidget_base.h"

class ApiRouter;
class CefViewWidget;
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

  private:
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
};
