/*
 * Keeps the downloads the browser view announces in a map keyed by item id, from their start until
 * an update reports them cancelled or complete. One instance lives for the program. On quit, and
 * again when it is destroyed, every stored item is cancelled and the map emptied. Each
 * announcement and update is also written to the debug output.
 */
#include "download_manager.h"

#include <QCoreApplication>
#include <QtDebug>

namespace {

void describe(const char* heading, const QCefDownloadItem& item) {
    qDebug().noquote() << QString::fromLatin1(heading) + "\n  id: " + QString::number(item.id()) +
                              "\n  name: " + item.suggestedFileName() +
                              "\n  path: " + item.fullPath() +
                              "\n  percent: " + QString::number(item.percentComplete()) + "%, " +
                              QString::number(item.totalBytes()) + "/" +
                              QString::number(item.receivedBytes()) +
                              "\n  canceled: " + QString::number(item.isCanceled()) +
                              "\n  complete: " + QString::number(item.isComplete());
}

}  // namespace

DownloadManager& DownloadManager::getInstance() {
    // The lambda runs once, on the first call. The aboutToQuit link is made only if an application
    // object exists by then; otherwise cancelling waits for the destructor.
    static DownloadManager* instance = [] {
        static DownloadManager manager;
        // The engine is gone by the time statics end: cancel while it stands.
        if (auto* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, app,
                             [] { getInstance().cancelAll(); });
        }
        return &manager;
    }();
    return *instance;
}

DownloadManager::~DownloadManager() {
    cancelAll();
}

void DownloadManager::cancelAll() {
    // Each stored item is cancelled, then clearing drops the map's shared references.
    for (const auto& item : qAsConst(items_)) item->cancel();
    items_.clear();
}

void DownloadManager::AddNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item) {
    // item must not be null: it is dereferenced here and in describe.
    describe("DownloadManager::AddNewDownloadItem:", *item);
    items_.insert(item->id(), item);
    item->start(QString(), true);
    // Declined in the dialog: the download ends here, with no update to come.
    if (item->isCanceled()) items_.remove(item->id());
}

bool DownloadManager::UpdateDownloadItem(const QSharedPointer<QCefDownloadItem>& item) {
    describe("DownloadManager::UpdateDownloadItem:", *item);
    // Running items stay. An id that is not in the map, or was already removed, gives false.
    if (item->isCanceled() || item->isComplete()) return items_.remove(item->id()) > 0;
    return false;
}
