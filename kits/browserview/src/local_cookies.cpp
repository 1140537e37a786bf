/*
 * Stores cookies per host in a mutex-guarded map of vectors. Expiry is judged against a nowMs
 * supplied by the caller, so nothing expires on its own. set prunes expired entries and any entry
 * with the same name and path before appending, which keeps each vector in insertion order with
 * the oldest first. of and json filter out expired entries on read.
 */
#include "local_cookies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace browserview {

namespace {

// No expiry means a session cookie, which is always live; one expiring exactly at nowMs already
// counts as gone.
bool live(const LocalCookie& c, int64_t nowMs) {
    return !c.expiresMs || *c.expiresMs > nowMs;
}

}  // namespace

QString defaultCookiePath(const QString& urlPath) {
    const int slash = urlPath.lastIndexOf(QLatin1Char('/'));
    // "/a/b.html": the last slash is at 2, giving "/a"; "/index.html" (slash at 0), "", or a path
    // without a leading slash give "/".
    if (!urlPath.startsWith(QLatin1Char('/')) || slash <= 0) return QStringLiteral("/");
    return urlPath.left(slash);
}

bool LocalCookies::set(const QString& host, LocalCookie cookie, int64_t nowMs) {
    // The limit is counted in UTF-8 bytes and checked before locking.
    if (cookie.name.toUtf8().size() + cookie.value.toUtf8().size() > kMaxBytes ||
        !cookie.path.startsWith(QLatin1Char('/'))) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LocalCookie>& cookies = jar_[host];
    cookies.erase(std::remove_if(cookies.begin(), cookies.end(),
                                 [&](const LocalCookie& c) {
                                     return !live(c, nowMs) ||
                                            (c.name == cookie.name && c.path == cookie.path);
                                 }),
                  cookies.end());
    // An expired cookie only deletes its match and is never stored.
    if (live(cookie, nowMs)) cookies.push_back(std::move(cookie));
    // At most one cookie was added, so dropping the front, the oldest, restores the cap.
    if (cookies.size() > size_t(kMaxPerHost)) cookies.erase(cookies.begin());
    return true;
}

std::vector<LocalCookie> LocalCookies::of(const QString& host, int64_t nowMs) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LocalCookie> out;
    const auto it = jar_.find(host);
    if (it == jar_.end()) return out;
    std::copy_if(it->second.begin(), it->second.end(), std::back_inserter(out),
                 [&](const LocalCookie& c) { return live(c, nowMs); });
    return out;
}

QByteArray LocalCookies::json(const QStringList& hosts, int64_t nowMs) const {
    QJsonObject all;
    for (const QString& host : hosts) {
        QJsonArray cookies;
        for (const LocalCookie& c : of(host, nowMs)) {
            cookies.append(QJsonObject{
                {"name", c.name},
                {"value", c.value},
                {"path", c.path},
                {"expires", c.expiresMs ? QJsonValue(double(*c.expiresMs)) : QJsonValue()}});
        }
        all.insert(host, cookies);
    }
    return QJsonDocument(all).toJson(QJsonDocument::Compact);
}

}  // namespace browserview
