// The browser context of the process: engine settings, local folders served
// under virtual hosts, cookies. One exists while views do.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "browserview/qcef_config.h"

class QApplication;

class QCefContext : public QObject {
    Q_OBJECT

  public:
    // Must exist before the first view, and before anything else starts the
    // web engine (the engine reads its switches once).
    QCefContext(QApplication* app, int argc, char** argv, const QCefConfig* config);
    ~QCefContext() override;

    static QCefContext* instance();

    const QCefConfig& config() const;

    // Serves the files under path (and nothing outside it) at url, an http or
    // https address of a host name (with an optional leading path). Of two
    // folders for one address the lower priority value is asked first.
    void addLocalFolderResource(const QString& path, const QString& url, int priority = 0);

    // A cookie for the address url. On a virtual host it is the pages' own
    // (document.cookie shows it; a domain, when given, must be that host);
    // for other addresses the engine keeps it.
    bool addCookie(const QString& name, const QString& value, const QString& domain,
                   const QString& url);

    // For the kit's own views.
    struct Impl;
    Impl& impl() const { return *impl_; }

  signals:
    // The cookies of the pages under the virtual hosts changed; the views
    // give the documents they start the new ones.
    void localCookiesChanged();

  private:
    std::unique_ptr<Impl> impl_;
};
