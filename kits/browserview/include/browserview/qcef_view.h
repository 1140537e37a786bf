// The browser view: a page in a widget, with the bridge through which the
// page's script sends queries and calls to native code and receives events.
#pragma once

#include <QRegion>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "browserview/qcef_download_item.h"
#include "browserview/qcef_event.h"
#include "browserview/qcef_query.h"
#include "browserview/qcef_setting.h"

class QWindow;

class QCefView : public QWidget {
    Q_OBJECT

  public:
    // The frame id of the main frame; the only frame the view reaches.
    static constexpr int64_t MainFrameID = 0;

    // How the page asked for a new window.
    enum CefWindowOpenDisposition {
        CEF_WOD_UNKNOWN = 0,
        CEF_WOD_NEW_FOREGROUND_TAB = 3,
        CEF_WOD_NEW_BACKGROUND_TAB = 4,
        CEF_WOD_NEW_POPUP = 5,
        CEF_WOD_NEW_WINDOW = 6,
    };
    Q_ENUM(CefWindowOpenDisposition)

    // Needs a QCefContext; settings may be null.
    // The page's right clicks follow this widget's context-menu policy: the
    // engine's standard menu by default, none with Qt::NoContextMenu (the
    // parent gets the context-menu event).
    QCefView(const QString& url, const QCefSetting* settings, QWidget* parent = nullptr,
             Qt::WindowFlags flags = Qt::WindowFlags());
    ~QCefView() override;

    int browserId() const;

    void navigateToUrl(const QString& url);
    void browserReload();
    void showDevTools();

    // Answers a query of the page. May be called from any thread; the answer
    // reaches the page on the GUI thread. False for an unknown or already
    // answered query (when called on the GUI thread).
    bool responseQCefQuery(const QCefQuery& query);

    // Sends the event to every listener of its name on the page. Any thread.
    bool broadcastEvent(const QCefEvent& event);

    // Runs code as the body of a function in the frame; its return value comes
    // back through reportJavascriptResult with the same context. False when
    // the frame is not the main frame.
    bool executeJavascriptWithResult(int64_t frameId, const QString& code, const QString& url,
                                     int64_t context);

  signals:
    void loadStart(int browserId, int64_t frameId, bool isMainFrame, int transitionType);
    void loadEnd(int browserId, int64_t frameId, bool isMainFrame, int httpStatusCode);
    void loadError(int browserId, int64_t frameId, bool isMainFrame, int errorCode,
                   const QString& errorMsg, const QString& failedUrl);
    void addressChanged(int64_t frameId, const QString& url);
    // level: 0 information, 1 warning, 2 error.
    void consoleMessage(const QString& message, int level);
    void cefQueryRequest(int browserId, int64_t frameId, const QCefQuery& query);
    void invokeMethod(int browserId, int64_t frameId, const QString& method,
                      const QVariantList& arguments);
    void reportJavascriptResult(int browserId, int64_t frameId, int64_t context,
                                const QVariant& result);
    // Widget coordinates of the page's "-webkit-app-region: drag" areas (minus
    // its "no-drag" ones), and of its "no-drag" areas.
    void draggableRegionChanged(const QRegion& draggableRegion, const QRegion& nonDraggableRegion);
    void nativeBrowserCreated(QWindow* window);

  protected:
    // Called before the page opens a new window on targetUrl. True: no window
    // is created. False: the view opens it itself, for http and https
    // addresses only, with the settings' background colour.
    virtual bool onBeforePopup(int64_t frameId, const QString& targetUrl, QString& targetFrameName,
                               QCefView::CefWindowOpenDisposition targetDisposition, QRect& rect,
                               QCefSetting& settings);
    // A download the page started; the hook starts or cancels it (unstarted:
    // cancelled).
    virtual void onNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item,
                                   const QString& suggestedName);
    // Progress and the end (complete or cancelled) of a started download.
    virtual void onUpdateDownloadItem(const QSharedPointer<QCefDownloadItem>& item);

    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Impl;
    friend struct Impl;
    std::unique_ptr<Impl> impl_;
};
