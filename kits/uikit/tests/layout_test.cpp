/*
 * Checks ArrangeItems, which turns LayoutItem specs into rectangles inside a box, and
 * RequiredSize, which gives the size a box needs for them. Vertical and horizontal kinds stack
 * visible, non-floating items with spacing between them and share the leftover length among
 * stretched items. The plain kind places each item on its own in the whole box. Expected values
 * are exact pixels, so any change to rounding or spacing fails here.
 */
#include "uikit/layout.h"

#include <gtest/gtest.h>

using namespace ui;

namespace {
LayoutItem Item(SizeSpec w, SizeSpec h, QSize estimate = {}, QMargins margin = {}) {
    LayoutItem i;
    i.width = w;
    i.height = h;
    i.estimate = estimate;
    i.margin = margin;
    return i;
}
}  // namespace

TEST(Layout, VerticalStacksFixedAutoAndStretchWithChildMargin) {
    std::vector<LayoutItem> items = {
        Item(SizeSpec::Stretch(), SizeSpec::Fixed(40)),
        Item(SizeSpec::Auto(), SizeSpec::Auto(), QSize(80, 20), QMargins(5, 3, 0, 2)),
        Item(SizeSpec::Fixed(50), SizeSpec::Stretch()),
        Item(SizeSpec::Stretch(), SizeSpec::Stretch()),
    };
    // The auto item takes its estimate plus its margins along the axis, 20 + 3 + 2 = 25, and three
    // gaps of 10 separate the four items.
    auto r = ArrangeItems(LayoutKind::kVertical, QRect(10, 10, 200, 300), 10, items);
    EXPECT_EQ(r[0], QRect(10, 10, 200, 40));
    EXPECT_EQ(r[1], QRect(15, 63, 80, 20));  // 10+40+10 then its top margin 3
    // Left for the two stretched: 300 - 40 - 25 - 30 = 205, split 102 / 103.
    EXPECT_EQ(r[2], QRect(10, 95, 50, 102));
    // The later stretched item gets the odd pixel and starts at 95 + 102 + 10 = 207.
    EXPECT_EQ(r[3], QRect(10, 207, 200, 103));
}

TEST(Layout, HiddenItemsTakeNoRoomAndFloatingOnesAreOutsideTheRow) {
    LayoutItem hidden = Item(SizeSpec::Fixed(30), SizeSpec::Stretch());
    hidden.visible = false;
    LayoutItem floating = Item(SizeSpec::Fixed(20), SizeSpec::Fixed(10), {}, QMargins(0, 0, 4, 6));
    floating.floating = true;
    floating.halign = HAlign::kRight;
    floating.valign = VAlign::kBottom;
    std::vector<LayoutItem> items = {hidden, Item(SizeSpec::Fixed(40), SizeSpec::Stretch()),
                                     floating, Item(SizeSpec::Stretch(), SizeSpec::Fixed(10))};
    // Only one gap of 5 counts, because the hidden and floating items join neither the row nor its
    // spacing.
    auto r = ArrangeItems(LayoutKind::kHorizontal, QRect(0, 0, 100, 50), 5, items);
    EXPECT_TRUE(r[0].isEmpty());
    EXPECT_EQ(r[1], QRect(0, 0, 40, 50));
    // The floating item is pinned inside its margin: 100 - 4 - 20 = 76 and 50 - 6 - 10 = 34.
    EXPECT_EQ(r[2], QRect(76, 34, 20, 10));
    EXPECT_EQ(r[3], QRect(45, 0, 55, 10));
}

TEST(Layout, CrossAxisAlignmentAndLimits) {
    struct Case {
        HAlign align;
        int expectedX;
    } cases[] = {{HAlign::kLeft, 0}, {HAlign::kCenter, 35}, {HAlign::kRight, 70}};
    for (const Case& c : cases) {
        LayoutItem i = Item(SizeSpec::Fixed(30), SizeSpec::Fixed(10));
        i.halign = c.align;
        auto r = ArrangeItems(LayoutKind::kVertical, QRect(0, 0, 100, 100), 0, {i});
        // Centre is (100 - 30) / 2 = 35 and right is 100 - 30 = 70.
        EXPECT_EQ(r[0].x(), c.expectedX);
    }
    LayoutItem capped = Item(SizeSpec::Stretch(), SizeSpec::Stretch());
    capped.maxSize = QSize(60, 25);
    auto r = ArrangeItems(LayoutKind::kVertical, QRect(0, 0, 100, 100), 0, {capped});
    EXPECT_EQ(r[0].size(), QSize(60, 25));
}

TEST(Layout, PlainLayoutPlacesEveryItemByMarginAndAlignment) {
    LayoutItem centred = Item(SizeSpec::Fixed(40), SizeSpec::Fixed(20));
    centred.halign = HAlign::kCenter;
    centred.valign = VAlign::kCenter;
    LayoutItem filled =
        Item(SizeSpec::Stretch(), SizeSpec::Stretch(), {}, QMargins(10, 10, 10, 10));
    // The plain kind ignores the spacing of 99.
    auto r = ArrangeItems(LayoutKind::kPlain, QRect(0, 0, 200, 100), 99, {centred, filled});
    EXPECT_EQ(r[0], QRect(80, 40, 40, 20));
    EXPECT_EQ(r[1], QRect(10, 10, 180, 80));
}

TEST(Layout, RequiredSizeOfAutoSizedBoxes) {
    std::vector<LayoutItem> items = {
        Item(SizeSpec::Fixed(40), SizeSpec::Fixed(10)),
        Item(SizeSpec::Auto(), SizeSpec::Auto(), QSize(70, 15), QMargins(0, 5, 0, 0))};
    // Vertical takes the widest item, 70, and is 10 + 4 + (5 + 15) = 34 high. Horizontal is 40 + 4
    // + 70 wide. Plain takes the largest of each and adds no spacing.
    EXPECT_EQ(RequiredSize(LayoutKind::kVertical, 4, items), QSize(70, 34));
    EXPECT_EQ(RequiredSize(LayoutKind::kHorizontal, 4, items), QSize(114, 20));
    EXPECT_EQ(RequiredSize(LayoutKind::kPlain, 4, items), QSize(70, 20));
}
