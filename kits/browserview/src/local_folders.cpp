/*
 * Maps http and https addresses onto local folders. add parses an address into scheme, host and
 * decoded path prefix, and keeps entries sorted by priority. toLocal and toPublic swap the scheme
 * between the public one and kLocalScheme for hosts that have an entry. resolve tries matching
 * entries in priority order and asks resolveUnder for a real file inside the folder. One mutex
 * guards the entries.
 */
#include "local_folders.h"

#include <QStringList>
#include <algorithm>

namespace browserview {

namespace fs = std::filesystem;

// "/a//./b.txt" becomes "a/b.txt" relative to root. Any ".." or a NUL is refused, and so is a path
// naming the folder itself. Both paths are then canonicalised, and the result must be a regular
// file.
std::optional<fs::path> resolveUnder(const fs::path& root, const QString& decodedPath) {
    if (!decodedPath.startsWith(QLatin1Char('/')) || decodedPath.contains(QChar(0))) {
        return std::nullopt;
    }
    fs::path relative;
    for (const QString& segment : decodedPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("..")) return std::nullopt;
        if (segment == QLatin1String(".")) continue;
        relative /= segment.toStdString();
    }
    if (relative.empty()) return std::nullopt;

    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    const fs::path file = fs::canonical(base / relative, ec);
    if (ec) return std::nullopt;
    // Links are resolved now: the file must still lie under the folder.
    if (std::mismatch(base.begin(), base.end(), file.begin(), file.end()).first != base.end()) {
        return std::nullopt;
    }
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

bool LocalFolders::add(const fs::path& folder, const QString& url, int priority) {
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() ||
        (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https")) ||
        u.host().isEmpty() || u.port() != -1 || !u.userInfo().isEmpty() || u.hasQuery() ||
        u.hasFragment()) {
        return false;
    }
    QString prefix = u.path(QUrl::FullyDecoded);
    while (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);

    std::lock_guard<std::mutex> lock(mutex_);
    Entry entry{folder, u.scheme(), u.host(), prefix, priority};
    // upper_bound puts the new entry after all entries of equal priority, so ties keep the order
    // they were added in.
    auto at = std::upper_bound(entries_.begin(), entries_.end(), priority,
                               [](int p, const Entry& e) { return p < e.priority; });
    entries_.insert(at, std::move(entry));
    return true;
}

// Takes no lock itself; every caller holds mutex_. It returns the lowest-priority entry for the
// host, so only that entry's scheme is checked.
const LocalFolders::Entry* LocalFolders::entryForHost(const QString& host) const {
    for (const auto& e : entries_) {
        if (e.host == host) return &e;
    }
    return nullptr;
}

QUrl LocalFolders::toLocal(const QUrl& url) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* e = entryForHost(url.host());
    // An empty QUrl means not served locally: the host is unknown, the scheme differs from the
    // registered one, or an explicit port is set.
    if (!e || url.scheme() != e->scheme || url.port() != -1) return QUrl();
    QUrl local(url);
    local.setScheme(QLatin1String(kLocalScheme));
    local.setUserInfo(QString());
    return local;
}

QUrl LocalFolders::toPublic(const QUrl& url) const {
    if (url.scheme() != QLatin1String(kLocalScheme)) return url;
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* e = entryForHost(url.host());
    if (!e) return url;
    QUrl pub(url);
    pub.setScheme(e->scheme);
    return pub;
}

bool LocalFolders::isLocal(const QUrl& url) const {
    if (url.scheme() != QLatin1String(kLocalScheme)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return entryForHost(url.host()) != nullptr;
}

QStringList LocalFolders::hosts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    QStringList out;
    for (const auto& e : entries_) {
        // Removes duplicate hosts while keeping priority order.
        if (!out.contains(e.host)) out << e.host;
    }
    return out;
}

std::optional<fs::path> LocalFolders::resolve(const QUrl& localUrl) const {
    if (localUrl.scheme() != QLatin1String(kLocalScheme)) return std::nullopt;
    const QString path = localUrl.path(QUrl::FullyDecoded);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : entries_) {
        if (e.host != localUrl.host()) continue;
        // The prefix must match whole segments: "/app" matches "/app" and "/app/x", but not
        // "/apple".
        if (!e.prefix.isEmpty() && path != e.prefix &&
            !path.startsWith(e.prefix + QLatin1Char('/'))) {
            continue;
        }
        // If the file is not under this folder, the next matching entry is tried, so later folders
        // act as fallbacks. A path equal to the prefix leaves an empty remainder, which
        // resolveUnder refuses.
        if (auto file = resolveUnder(e.folder, path.mid(e.prefix.size()))) return file;
    }
    return std::nullopt;
}

}  // namespace browserview
