#include "popup_target.h"

namespace app {

PopupTarget popupTarget(const QString& targetUrl) {
    // Without "://" the index is -1 and the first two characters go.
    const int scheme = targetUrl.indexOf(QLatin1String("://"));
    const QString remainder = targetUrl.mid(scheme + 3);
    const int slash = remainder.indexOf(QLatin1Char('/'));
    if (slash < 0) return {};
    return {true, remainder.mid(slash + 1), remainder};
}

}  // namespace app
