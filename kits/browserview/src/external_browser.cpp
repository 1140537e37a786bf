#include "browserview/external_browser.h"

#include <QtDebug>

#include "platform/process.h"

namespace browserview {

bool openInExternalBrowser(const QUrl& url) {
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        qWarning("browser view: not opening %s outside: only web addresses are",
                 qUtf8Printable(url.toString(QUrl::RemoveUserInfo)));
        return false;
    }
    // Starts with the scheme, so xdg-open cannot take it for an option.
    return platform::process::startDetached(
        {"xdg-open", url.toString(QUrl::FullyEncoded).toStdString()});
}

}  // namespace browserview
