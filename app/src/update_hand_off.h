// What stands between the page's "update from this address" and the updater:
// the address must be https on the configured update host, the update must
// have been announced by the update server (with its digest), and the
// downloaded archive must have that digest before the updater may run.
#pragma once

#include <QMap>
#include <QString>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace app {

// The host update archives may come from: "host" in section "update" of the
// settings file; empty when none is configured (then no update runs).
std::string configuredUpdateHost();

// Why an archive may not be fetched from url; empty when it may.
QString updateAddressRefusal(const QString& url, const std::string& updateHost);

// The update server's answers, as the router hands them to the page: the
// archive address ("datas"."versionInfo"."url") and its MD5
// ("datas"."versionInfo"."md5") of every successful "checkAppUpgrade" reply.
// Replies arrive on the router's worker threads.
class UpdateAnnouncements {
  public:
    void noteReply(const QString& method, const QString& response);
    // The announced digest (lower-case hex) of the archive at url.
    std::optional<QString> digestFor(const QString& url) const;

  private:
    mutable std::mutex mutex_;
    QMap<QString, QString> digests_;
};

// Whether the file's MD5 is digest (hex, either case).
bool fileHasDigest(const std::string& path, const QString& digest);

// The updater's arguments: the archive to apply to the installation folder,
// stopping and restarting this program.
std::vector<std::string> updaterArguments(const std::string& updater, const std::string& archive,
                                          const std::string& installFolder);

// The file Freshet left, and the private folder it made for it.
void removeDownload(const QString& filePath);

}  // namespace app
