// Draggable regions from the areas a page reports.
#include "kits/browserview/src/app_regions.h"

#include <gtest/gtest.h>

using browserview::appRegionsFrom;

namespace {

QVariant area(double x, double y, double w, double h, int drag) {
    return QVariantList{x, y, w, h, drag};
}

TEST(AppRegions, LaterAreasWinWhereTheyOverlap) {
    // A title bar that drags, with a button in it that does not.
    const auto r = appRegionsFrom({area(0, 0, 400, 60, 1), area(300, 10, 40, 40, 0)}, 1.0);
    EXPECT_TRUE(r.draggable.contains(QPoint(10, 10)));
    EXPECT_FALSE(r.draggable.contains(QPoint(310, 20)));
    EXPECT_TRUE(r.nonDraggable.contains(QPoint(310, 20)));
    EXPECT_FALSE(r.draggable.contains(QPoint(10, 70)));

    // A drag area inside the button makes that part drag again.
    const auto again = appRegionsFrom(
        {area(0, 0, 400, 60, 1), area(300, 10, 40, 40, 0), area(305, 15, 10, 10, 1)}, 1.0);
    EXPECT_TRUE(again.draggable.contains(QPoint(308, 18)));
    EXPECT_FALSE(again.nonDraggable.contains(QPoint(308, 18)));
}

TEST(AppRegions, ZoomScalesToWidgetPixels) {
    const auto r = appRegionsFrom({area(10.4, 0, 100, 50, 1)}, 2.0);
    EXPECT_EQ(QRect(21, 0, 200, 100), r.draggable.boundingRect());
}

TEST(AppRegions, MalformedAreasAreSkipped) {
    const QVariantList areas = {
        QVariant(QStringLiteral("drag")),
        QVariantList{1, 2, 3},
        area(0, 0, -5, 10, 1),
        area(0, 0, 10, 0, 1),
        QVariantList{QStringLiteral("a"), 0, 10, 10, 1},
        area(0, 0, 1e300, 10, 1),
        area(5, 5, 10, 10, 1),
    };
    const auto r = appRegionsFrom(areas, 1.0);
    EXPECT_EQ(QRegion(5, 5, 10, 10), r.draggable);
    EXPECT_TRUE(r.nonDraggable.isEmpty());
    EXPECT_TRUE(appRegionsFrom({area(0, 0, 10, 10, 1)}, 0.0).draggable.isEmpty());
}

}  // namespace
