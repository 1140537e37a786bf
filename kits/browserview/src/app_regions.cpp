/*
 * Turns the page's reported areas into draggable and non-draggable regions in widget pixels,
 * scaling each by zoom and rounding (zoom 1.5: [10,20,100,30,1] becomes 15,30 150x45). Each area
 * is added to one region and subtracted from the other, so later areas win.
 */
#include "app_regions.h"

#include <QRect>
#include <cmath>

namespace browserview {

AppRegions appRegionsFrom(const QVariantList& areas, double zoom) {
    AppRegions out;
    // Zero, negative, NaN or infinite zoom yields empty regions.
    if (!(zoom > 0) || !std::isfinite(zoom)) return out;
    int read = 0;
    for (const QVariant& area : areas) {
        if (++read > kMaxAreas) break;
        const QVariantList v = area.toList();
        if (v.size() != 5) continue;
        double n[5];
        bool ok = true;
        for (int i = 0; i < 5 && ok; ++i) {
            n[i] = v[i].toDouble(&ok);
            ok = ok && std::isfinite(n[i]) && std::fabs(n[i]) < 1e6;
        }
        if (!ok || n[2] <= 0 || n[3] <= 0) continue;
        const QRect r(int(std::lround(n[0] * zoom)), int(std::lround(n[1] * zoom)),
                      int(std::lround(n[2] * zoom)), int(std::lround(n[3] * zoom)));
        if (n[4] != 0) {
            out.draggable += r;
            out.nonDraggable -= r;
        } else {
            out.draggable -= r;
            out.nonDraggable += r;
        }
    }
    return out;
}

}  // namespace browserview
