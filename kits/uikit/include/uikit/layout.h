// The layout pass as pure functions: rectangles of a box's children from their sizes.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <vector>

#include "uikit/attributes.h"

namespace ui {

enum class LayoutKind { kPlain, kVertical, kHorizontal };

struct LayoutItem {
    SizeSpec width = SizeSpec::Stretch();
    SizeSpec height = SizeSpec::Stretch();
    QSize minSize{0, 0};
    QSize maxSize{1 << 24, 1 << 24};
    QMargins margin;
    bool floating = false;
    bool visible = true;
    HAlign halign = HAlign::kLeft;
    VAlign valign = VAlign::kTop;
    QSize estimate;  // the item's own size, used where a size is auto
};

// Rectangles for the items inside content (the box's rectangle less its
// padding). Stacked items run along the axis with childMargin between them;
// floating items, and every item of a plain layout, are placed on their own
// by margin and alignment. Hidden items get an empty rectangle.
std::vector<QRect> ArrangeItems(LayoutKind kind, const QRect& content, int childMargin,
                                const std::vector<LayoutItem>& items);

// Size that the items need (content only, no padding): what an auto-sized box asks for.
QSize RequiredSize(LayoutKind kind, int childMargin, const std::vector<LayoutItem>& items);

// One item placed on its own inside area.
QRect PlaceFloating(const QRect& area, const LayoutItem& item);

}  // namespace ui
