// Downloads an application update over https into a private temporary folder:
// the stand-in for the maker's download-and-update library.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <map>
#include <memory>

class QNetworkAccessManager;

class Freshet : public QObject {
    Q_OBJECT

  public:
    // Codes of cancelDownloaded besides the network's own
    // (QNetworkReply::NetworkError: 5 cancelled, 6 TLS refused, 203 not found, ...).
    enum Refusal {
        NoAddress = -1,       // no address was set for the key
        NotHttps = -2,        // only https addresses of a host are fetched
        AlreadyRunning = -3,  // the key's download is still under way
        FileNotWritten = -4,  // the temporary file could not be made or written
    };
    Q_ENUM(Refusal)

    // The process's one instance, made on first use as a child of the
    // application object (which must exist). GUI thread only.
    static Freshet* getInstance();
    ~Freshet() override;  // a running download ends silently, leaving nothing

    void setDownloadUrl(const QString& key, const QString& url);
    // Starts the key's download. Exactly one of downloadFinished and
    // cancelDownloaded follows, never inside this call.
    void startForUpdates(const QString& key);
    // Ends the key's download with cancelDownloaded (code 5); nothing when
    // none runs.
    void cancel(const QString& key);

  signals:
    // filePath: the whole file, in a folder of its own under the temporary
    // folder, readable by this user only; it is the receiver's to remove.
    void downloadFinished(const QString& url, const QString& filePath);
    // Cancelled or failed: nothing is left on disk.
    void cancelDownloaded(const QString& url, int code);

  private:
    explicit Freshet(QObject* parent);
    struct Download;
    void refuseLater(const QString& url, int code);
    void finish(const QString& key);
    QNetworkAccessManager* network();

    QNetworkAccessManager* network_ = nullptr;
    QHash<QString, QString> urls_;
    std::map<QString, std::unique_ptr<Download>> running_;
};
