// The downloads the page started: each starts with the save dialog and is
// forgotten once it ends; those still running when the program quits are
// cancelled.
#pragma once

#include <QMap>
#include <QSharedPointer>

#include "browserview/qcef_download_item.h"

class DownloadManager {
  public:
    static DownloadManager& getInstance();

    // Stores the item under its id (a later announcement replaces an earlier
    // one) and starts it with the save dialog.
    void AddNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item);
    // Forgets a cancelled or completed item; true when one was forgotten.
    bool UpdateDownloadItem(const QSharedPointer<QCefDownloadItem>& item);

    int size() const { return items_.size(); }

  private:
    DownloadManager() = default;
    ~DownloadManager();
    void cancelAll();

    QMap<quint32, QSharedPointer<QCefDownloadItem>> items_;
};
