// The application's browser view: the window is dragged by the areas the page
// declares draggable, pop-ups that carry an outside address go to the user's
// browser, and downloads are handed to the DownloadManager.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRegion>

#include "browserview/qcef_view.h"

class QWindow;

class CefViewWidget : public QCefView {
    Q_OBJECT

  public:
    CefViewWidget(const QString& url, const QCefSetting* setting, QWidget* parent = nullptr);

  protected slots:
    void onDraggableRegionChanged(const QRegion& draggableRegion,
                                  const QRegion& nonDraggableRegion);
    void onNativeBrowserWindowCreated(QWindow* window);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    bool onBeforePopup(int64_t frameId, const QString& targetUrl, QString& targetFrameName,
                       QCefView::CefWindowOpenDisposition targetDisposition, QRect& rect,
                       QCefSetting& settings) override;
    void onNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item,
                           const QString& suggestedName) override;
    void onUpdateDownloadItem(const QSharedPointer<QCefDownloadItem>& item) override;

  private:
    QPointer<QWindow> browserWindow_;  // kept for reference only
    QRegion draggableRegion_;
    QRegion nonDraggableRegion_;
    bool dragging_ = false;  // moving by hand where the window system cannot
    QPoint dragOffset_;      // cursor minus window position
};
