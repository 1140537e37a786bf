// How a view makes the download item it hands to its hooks.
#pragma once

#include <QPointer>
#include <QSharedPointer>
#include <QWidget>

#include "browserview/qcef_download_item.h"

class QWebEngineDownloadItem;

namespace browserview {

// dialogParent: the window a save dialog belongs to.
QSharedPointer<QCefDownloadItem> makeDownloadItem(QWebEngineDownloadItem* download,
                                                  QWidget* dialogParent);

}  // namespace browserview
