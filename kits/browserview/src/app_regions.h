// The window-drag regions a page declares, from the areas its script reports.
#pragma once

#include <QRegion>
#include <QVariantList>

namespace browserview {

struct AppRegions {
    QRegion draggable;     // "drag" areas minus later "no-drag" ones
    QRegion nonDraggable;  // "no-drag" areas
};

// areas: [x, y, width, height, drag (1) or no-drag (0)] in CSS pixels, in
// document order (a later area wins where two overlap); zoom: widget pixels
// per CSS pixel. Malformed entries are skipped; at most kMaxAreas are read.
AppRegions appRegionsFrom(const QVariantList& areas, double zoom);

inline constexpr int kMaxAreas = 4096;

}  // namespace browserview
