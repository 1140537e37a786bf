/*
 * Wraps an engine download for the application's hooks. makeDownloadItem copies the id and
 * suggested name once; every other query reads the live download through a guarded pointer. Once
 * the download is gone, the item reports canceled, -1 or 0 sizes, and an empty path. start only
 * acts while the download is still requested: it picks a target (the given path, the default
 * location or a save dialog) and accepts it. fullPath is only filled in after that.
 */
#include "browserview/qcef_download_item.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QWebEngineDownloadItem>

#include "download_item_impl.h"

struct QCefDownloadItem::Impl {
    // Guarded pointer that turns null when the download is deleted; each method checks it.
    QPointer<QWebEngineDownloadItem> download;  // the profile owns it
    QPointer<QWidget> dialogParent;
    quint32 id = 0;
    QString suggestedName;
    // Set only by start, so fullPath stays empty until start has accepted a target.
    bool started = false;
};

QCefDownloadItem::QCefDownloadItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
QCefDownloadItem::~QCefDownloadItem() = default;

quint32 QCefDownloadItem::id() const {
    return impl_->id;
}

QString QCefDownloadItem::suggestedFileName() const {
    return impl_->suggestedName;
}

QString QCefDownloadItem::fullPath() const {
    const auto* d = impl_->download.data();
    if (!d || !impl_->started) return QString();
    return QDir(d->downloadDirectory()).filePath(d->downloadFileName());
}

// Returns -1 when there is no download or no total size. Otherwise 500 of 2000 bytes gives 25,
// rounded down, and a completed download gives 100 even without a total.
int QCefDownloadItem::percentComplete() const {
    const auto* d = impl_->download.data();
    if (!d) return -1;
    if (d->state() == QWebEngineDownloadItem::DownloadCompleted) return 100;
    if (d->totalBytes() <= 0) return -1;
    return int(d->receivedBytes() * 100 / d->totalBytes());
}

qint64 QCefDownloadItem::totalBytes() const {
    return impl_->download ? impl_->download->totalBytes() : -1;
}

qint64 QCefDownloadItem::receivedBytes() const {
    return impl_->download ? impl_->download->receivedBytes() : 0;
}

// A vanished download counts as canceled, and so does an interrupted one.
bool QCefDownloadItem::isCanceled() const {
    const auto* d = impl_->download.data();
    return !d || d->state() == QWebEngineDownloadItem::DownloadCancelled ||
           d->state() == QWebEngineDownloadItem::DownloadInterrupted;
}

bool QCefDownloadItem::isComplete() const {
    const auto* d = impl_->download.data();
    return d && d->state() == QWebEngineDownloadItem::DownloadCompleted;
}

// An empty path takes the engine's suggested directory and name; a relative path is made absolute
// against the working directory.
void QCefDownloadItem::start(const QString& path, bool useDefaultDialog) {
    auto* d = impl_->download.data();
    if (!d || d->state() != QWebEngineDownloadItem::DownloadRequested) return;
    QString target = path.isEmpty() ? QDir(d->downloadDirectory()).filePath(d->downloadFileName())
                                    : QFileInfo(path).absoluteFilePath();
    if (useDefaultDialog) {
        target = QFileDialog::getSaveFileName(impl_->dialogParent, QString(), target);
        // The dialog runs its own event loop; the download may be gone.
        if (!impl_->download) return;
        // An empty name means the dialog was dismissed, which cancels the download.
        if (target.isEmpty()) {
            d->cancel();
            return;
        }
    }
    // The target is split into a directory and a file name, the two parts the download takes.
    const QFileInfo file(target);
    d->setDownloadDirectory(file.absolutePath());
    d->setDownloadFileName(file.fileName());
    d->accept();
    impl_->started = true;
}

void QCefDownloadItem::cancel() {
    if (impl_->download) impl_->download->cancel();
}

namespace browserview {

QSharedPointer<QCefDownloadItem> makeDownloadItem(QWebEngineDownloadItem* download,
                                                  QWidget* dialogParent) {
    auto impl = std::make_unique<QCefDownloadItem::Impl>();
    impl->download = download;
    impl->dialogParent = dialogParent;
    impl->id = download->id();
    impl->suggestedName = download->downloadFileName();
    return QSharedPointer<QCefDownloadItem>::create(std::move(impl));
}

}  // namespace browserview
