// Opens a web address in the user's own browser.
#pragma once

#include <QUrl>

namespace browserview {

// Only http and https addresses with a host; handed to xdg-open as one
// argument (never through a shell). False when refused or not started.
bool openInExternalBrowser(const QUrl& url);

}  // namespace browserview
