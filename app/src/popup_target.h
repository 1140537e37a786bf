// Where a pop-up the page asks for goes: a window of the view's own, or the
// address in its path handed to the user's browser.
#pragma once

#include <QString>

namespace app {

struct PopupTarget {
    // False: the view opens the pop-up itself.
    bool outside = false;
    // Tried in order: the target's path (without its leading "/"), then the
    // target without its scheme.
    QString first;
    QString second;
};

PopupTarget popupTarget(const QString& targetUrl);

}  // namespace app
