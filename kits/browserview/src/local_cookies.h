// Cookies of the pages served under virtual hosts. The engine keeps cookies
// only for web addresses, not for the scheme those pages come from, so the
// view keeps them itself: document.cookie of such a page is a script of the
// view's (bridge.js) that reads the host's cookies from here when the
// document starts and hands each one the page sets back here. They last as
// long as the process, as the engine's off-the-record cookies do.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace browserview {

struct LocalCookie {
    QString name;  // may be empty: a cookie of a value alone
    QString value;
    QString path = QStringLiteral("/");
    std::optional<int64_t> expiresMs;  // milliseconds since 1970; none: for the session
};

// The path a cookie gets when none is given, from the address path it was
// set for ("/a/b.html" -> "/a", "/index.html" -> "/").
QString defaultCookiePath(const QString& urlPath);

class LocalCookies {
  public:
    // What a browser keeps of one site, at most.
    static constexpr int kMaxPerHost = 180;
    static constexpr int kMaxBytes = 4096;  // name and value together

    // Adds the cookie, replacing one of the same name and path; an expired
    // one removes that instead. False (nothing changed) for a cookie longer
    // than kMaxBytes or a path that does not begin with "/". Beyond
    // kMaxPerHost the oldest goes.
    bool set(const QString& host, LocalCookie cookie, int64_t nowMs);
    // The unexpired cookies of a host, oldest first.
    std::vector<LocalCookie> of(const QString& host, int64_t nowMs) const;
    // Every host given, each with its unexpired cookies, as the page's script
    // takes them: {"host": [{"name", "value", "path", "expires"}, ...]}.
    QByteArray json(const QStringList& hosts, int64_t nowMs) const;

  private:
    mutable std::mutex mutex_;
    std::map<QString, std::vector<LocalCookie>> jar_;
};

}  // namespace browserview
