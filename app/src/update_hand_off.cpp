/*
 * Checks that guard an update: updateAddressRefusal vets the address against the configured host,
 * UpdateAnnouncements keeps each announced archive's digest from router replies on any thread, and
 * fileHasDigest compares a downloaded file with it; updaterArguments builds the updater's command
 * line, and removeDownload deletes a download and its folder.
 */
#include "update_hand_off.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <fstream>

#include "app_identity.h"
#include "basalt/hesk_system.h"
#include "platform/profile.h"
#include "utility/md5.h"

namespace app {

std::string configuredUpdateHost() {
    return platform::profile::getString(CHeskSystem::settingsFile(), "update", "host", "");
}

QString updateAddressRefusal(const QString& url, const std::string& updateHost) {
    const QUrl address(url, QUrl::StrictMode);
    // Checked before the host setting, so a plain http address is refused as not https even when
    // no host is configured.
    if (!address.isValid() || address.scheme() != QLatin1String("https")) {
        return QStringLiteral("not an https address");
    }
    if (updateHost.empty()) return QStringLiteral("no update host is configured");
    // Case is ignored: host "Updates.Example.com" matches the setting "updates.example.com".
    if (address.host().compare(QString::fromStdString(updateHost), Qt::CaseInsensitive) != 0) {
        return QStringLiteral("not the update host");
    }
    return QString();
}

void UpdateAnnouncements::noteReply(const QString& method, const QString& response) {
    if (method != QLatin1String("checkAppUpgrade")) return;
    const QJsonObject reply = QJsonDocument::fromJson(response.toUtf8()).object();
    // A reply without "code" reads as -1 and is ignored, like any non-zero code.
    if (reply.value(QLatin1String("code")).toInt(-1) != 0) return;
    const QJsonObject info = reply.value(QLatin1String("datas"))
                                 .toObject()
                                 .value(QLatin1String("versionInfo"))
                                 .toObject();
    const QString url = info.value(QLatin1String("url")).toString();
    const QString md5 = info.value(QLatin1String("md5")).toString().toLower();
    // The digest was lower-cased first, so 32 upper-case hex characters also pass; this
    // function-local static is built once, thread-safely.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    if (url.isEmpty() || !hex.match(md5).hasMatch()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // A later announcement for the same address replaces the earlier digest.
    digests_.insert(url, md5);
}

std::optional<QString> UpdateAnnouncements::digestFor(const QString& url) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = digests_.constFind(url);
    if (it == digests_.constEnd()) return std::nullopt;
    return *it;
}

bool fileHasDigest(const std::string& path, const QString& digest) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened counts as a mismatch.
    if (!in) return false;
    return QString::fromStdString(utility::md5OfStream(in)) == digest.toLower();
}

std::vector<std::string> updaterArguments(const std::string& updater, const std::string& archive,
                                          const std::string& installFolder) {
    // The updater's own path comes first, in the place of a program's name in its argument list.
    return {updater, std::string("--exeName=") + kProgramName, "--zipFile=" + archive,
            "--dstPath=" + installFolder};
}

void removeDownload(const QString& filePath) {
    if (filePath.isEmpty()) return;
    const QFileInfo file(filePath);
    QFile::remove(file.absoluteFilePath());
    // Only the folder Freshet made for the file, and only once it is empty.
    QDir().rmdir(file.absolutePath());
}

}  // namespace app
