/*
 * Connects the browser view's signals for the page's draggable regions and its native window, and
 * keeps what they report for the mouse handlers. A left press inside a draggable region asks the
 * window system to move the top-level window; where it cannot, the move and release handlers move
 * it by hand. Pop-ups go through app::popupTarget to the external browser, and downloads go to the
 * DownloadManager singleton.
 */
#include "cef_view_widget.h"

#include <QMouseEvent>
#include <QUrl>
#include <QWindow>

#include "browserview/external_browser.h"
#include "download_manager.h"
#include "popup_target.h"

CefViewWidget::CefViewWidget(const QString& url, const QCefSetting* setting, QWidget* parent)
    : QCefView(url, setting, parent) {
    connect(this, &QCefView::draggableRegionChanged, this,
            &CefViewWidget::onDraggableRegionChanged);
    connect(this, &QCefView::nativeBrowserCreated, this,
            &CefViewWidget::onNativeBrowserWindowCreated);
}

void CefViewWidget::onDraggableRegionChanged(const QRegion& draggableRegion,
                                             const QRegion& nonDraggableRegion) {
    // Replaced whole on each change, so presses are tested against the latest region only.
    draggableRegion_ = draggableRegion;
    nonDraggableRegion_ = nonDraggableRegion;
}

void CefViewWidget::onNativeBrowserWindowCreated(QWindow* window) {
    browserWindow_ = window;
}

void CefViewWidget::mousePressEvent(QMouseEvent* event) {
    QCefView::mousePressEvent(event);
    // The page still gets every press first; a move starts only with the left button held inside
    // the declared region.
    if (!(event->buttons() & Qt::LeftButton) || !draggableRegion_.contains(event->pos())) return;
    // As a press on the caption would: the window system moves the window.
    QWidget* top = window();
    QWindow* handle = top->windowHandle();
    // When startSystemMove answers false, or there is no handle, the manual path below takes over.
    if (handle && handle->startSystemMove()) return;
    dragging_ = true;
    // Example: with the cursor at (500,300) and the window at (400,200), the offset is (100,100);
    // a move to (600,350) then puts the window at (500,250).
    dragOffset_ = event->globalPos() - top->pos();
    // The grab keeps move and release events coming here when the cursor runs ahead of the window.
    grabMouse();
}

void CefViewWidget::mouseMoveEvent(QMouseEvent* event) {
    // While dragging, moves go to the window alone and never reach the page.
    if (dragging_) {
        window()->move(event->globalPos() - dragOffset_);
        return;
    }
    QCefView::mouseMoveEvent(event);
}

void CefViewWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Only the left button's release ends a manual drag and hands the grab back.
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragging_ = false;
        releaseMouse();
        return;
    }
    QCefView::mouseReleaseEvent(event);
}

bool CefViewWidget::onBeforePopup(int64_t, const QString& targetUrl, QString&,
                                  QCefView::CefWindowOpenDisposition, QRect&,
                                  QCefSetting& settings) {
    const app::PopupTarget target = app::popupTarget(targetUrl);
    // An inside address goes back to the view (false), with a dark cyan background set in its
    // settings.
    if (!target.outside) {
        settings.setBackgroundColor(Qt::darkCyan);
        return false;
    }
    // Only web addresses reach the user's browser.
    if (!browserview::openInExternalBrowser(QUrl(target.first, QUrl::TolerantMode))) {
        // The second address is tried only when the first could not be opened; true is answered
        // either way.
        browserview::openInExternalBrowser(QUrl(target.second, QUrl::TolerantMode));
    }
    return true;
}

void CefViewWidget::onNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item,
                                      const QString&) {
    DownloadManager::getInstance().AddNewDownloadItem(item);
}

void CefViewWidget::onUpdateDownloadItem(const QSharedPointer<QCefDownloadItem>& item) {
    DownloadManager::getInstance().UpdateDownloadItem(item);
}
