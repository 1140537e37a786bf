// Local folders served under virtual hosts: which address names which file,
// and the engine's own scheme those addresses are served from.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace browserview {

// The engine cannot serve http itself from a handler of ours, so requests to a
// virtual host are redirected to this scheme (host and path kept).
inline constexpr char kLocalScheme[] = "qcef-local";

// The regular file that a decoded URL path ("/a/b.js") names under root, or
// nullopt: no ".." segment, no NUL, and nothing outside root once links are
// resolved.
std::optional<std::filesystem::path> resolveUnder(const std::filesystem::path& root,
                                                  const QString& decodedPath);

class LocalFolders {
  public:
    // url: http or https, a host, no port, an optional leading path. False
    // (and nothing added) otherwise.
    bool add(const std::filesystem::path& folder, const QString& url, int priority);

    // The address in the engine's scheme when url is under a virtual host;
    // an invalid QUrl otherwise.
    QUrl toLocal(const QUrl& url) const;
    // Back to the address the page was asked for; other urls unchanged.
    QUrl toPublic(const QUrl& url) const;
    // Whether a page at url was served by us.
    bool isLocal(const QUrl& url) const;
    // The virtual hosts, each once.
    QStringList hosts() const;
    // The file an address in the engine's scheme names.
    std::optional<std::filesystem::path> resolve(const QUrl& localUrl) const;

  private:
    struct Entry {
        std::filesystem::path folder;
        QString scheme;
        QString host;
        QString prefix;  // "" or "/app" (no trailing slash)
        int priority = 0;
    };
    const Entry* entryForHost(const QString& host) const;

    mutable std::mutex mutex_;    // the engine asks from its own threads
    std::vector<Entry> entries_;  // by priority, then order of adding
};

}  // namespace browserview
