/*
 * Fetches one https address per key into a file inside a new folder of its own, keeping each
 * running download as a Download in running_ under its key. startForUpdates checks the address,
 * makes the folder and file, and starts the request. readyRead then writes chunks as they arrive,
 * and finish settles the outcome when the reply ends. Refusals before the request go through a
 * queued call, so no signal fires inside startForUpdates. Destroying a Download schedules the
 * reply for deletion, discards an uncommitted file and removes its folder unless finish has
 * cleared folder to hand the file over.
 */
#include "freshet/freshet.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QUrl>
#include <cstdlib>

#include "platform/paths.h"

namespace {

// A stalled transfer ends after this long without a byte.
constexpr int kTransferTimeoutMs = 60000;
constexpr int kMaxRedirects = 5;

// The last segment of the address's path, as a plain file name.
QString fileNameFor(const QUrl& url) {
    QString name = url.fileName(QUrl::FullyDecoded);
    // Kept even after fileName, so no slash from a decoded name can reach the file path: a name
    // read as a/b.zip becomes b.zip.
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    // Names that would point at the folder itself or its parent, or that hold a zero byte, fall
    // back to update.bin.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QChar(0))) {
        return QStringLiteral("update.bin");
    }
    return name;
}

// A new folder only this user can enter (mode 0700), or empty.
QString makePrivateFolder() {
    std::string pattern = (platform::tempFolder() / "freshet.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so on success pattern holds the new folder's path.
    if (!mkdtemp(pattern.data())) return QString();
    return QString::fromStdString(pattern);
}

}  // namespace

struct Freshet::Download {
    QString url;
    QString folder;
    QSaveFile file;
    QPointer<QNetworkReply> reply;
    bool writeFailed = false;

    ~Download() {
        // deleteLater is used rather than delete because this destructor can run inside a slot of
        // that same reply, as it does from finish.
        if (reply) reply->deleteLater();
        file.cancelWriting();
        if (!folder.isEmpty()) QDir(folder).removeRecursively();
    }
};

Freshet::Freshet(QObject* parent) : QObject(parent) {}

Freshet::~Freshet() = default;

Freshet* Freshet::getInstance() {
    // The QPointer becomes null if the application deletes the instance, so a later call makes a
    // new one.
    static QPointer<Freshet> instance;
    if (!instance) instance = new Freshet(QCoreApplication::instance());
    return instance;
}

QNetworkAccessManager* Freshet::network() {
    // Made for the first download, not at start: a network manager loads
    // Qt's network bearer plugins, which a run without a download never needs.
    if (!network_) network_ = new QNetworkAccessManager(this);
    return network_;
}

void Freshet::setDownloadUrl(const QString& key, const QString& url) {
    urls_.insert(key, url);
}

void Freshet::refuseLater(const QString& url, int code) {
    QMetaObject::invokeMethod(
        this, [this, url, code] { emit cancelDownloaded(url, code); }, Qt::QueuedConnection);
}

void Freshet::startForUpdates(const QString& key) {
    const QString url = urls_.value(key);
    // Every refusal goes through refuseLater, so cancelDownloaded comes from the event loop and
    // never during this call.
    if (url.isEmpty()) return refuseLater(url, NoAddress);
    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid() || address.scheme() != QLatin1String("https") ||
        address.host().isEmpty()) {
        return refuseLater(url, NotHttps);
    }
    // A second start while a download runs is refused without touching the running one.
    if (running_.count(key)) return refuseLater(url, AlreadyRunning);

    auto download = std::make_unique<Download>();
    download->url = url;
    download->folder = makePrivateFolder();
    // On these early returns, download is destroyed, which removes any folder already made.
    if (download->folder.isEmpty()) return refuseLater(url, FileNotWritten);
    download->file.setFileName(QDir(download->folder).filePath(fileNameFor(address)));
    if (!download->file.open(QIODevice::WriteOnly)) return refuseLater(url, FileNotWritten);

    QNetworkRequest request(address);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setTransferTimeout(kTransferTimeoutMs);

    QNetworkReply* reply = network()->get(request);
    download->reply = reply;
    Download* d = download.get();
    running_[key] = std::move(download);
    connect(reply, &QNetworkReply::readyRead, this, [d] {
        if (d->writeFailed) return;
        const QByteArray chunk = d->reply->readAll();
        // A short write aborts the reply. The finished signal that follows reaches finish, which
        // reports FileNotWritten instead of the abort's code.
        if (d->file.write(chunk) != chunk.size()) {
            d->writeFailed = true;
            d->reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, key] { finish(key); });
}

void Freshet::cancel(const QString& key) {
    auto it = running_.find(key);
    // Aborting ends the reply with OperationCanceledError, so finish reports code 5.
    if (it != running_.end() && it->second->reply) it->second->reply->abort();
}

void Freshet::finish(const QString& key) {
    auto it = running_.find(key);
    if (it == running_.end()) return;
    // The Download is taken out of the map before any signal, so a receiver can start the same key
    // again at once.
    std::unique_ptr<Download> d = std::move(it->second);
    running_.erase(it);

    QNetworkReply* reply = d->reply;
    int code = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A transfer that completed with a status outside 200 to 299 still counts as failed.
    if (code == QNetworkReply::NoError && status.isValid() &&
        (status.toInt() < 200 || status.toInt() > 299)) {
        code = QNetworkReply::UnknownContentError;
    }
    // A failed write takes precedence over whatever code the network gave.
    if (d->writeFailed) code = FileNotWritten;
    if (code == QNetworkReply::NoError) {
        // Bytes still buffered after the last readyRead are written before commit moves the file
        // into place.
        const QByteArray rest = reply->readAll();
        if (d->file.write(rest) != rest.size() || !d->file.commit()) code = FileNotWritten;
    }
    if (code != QNetworkReply::NoError) {
        const QString url = d->url;
        d.reset();  // removes the partial file and its folder
        emit cancelDownloaded(url, code);
        return;
    }
    const QString url = d->url;
    const QString path = d->file.fileName();
    // Clearing folder stops the destructor from removing the delivered file when d goes out of
    // scope after the emit.
    d->folder.clear();  // the file is the receiver's now
    emit downloadFinished(url, path);
}
