/*
 * Computes child rectangles for a box in one of three layouts. In plain layout, each visible item
 * is placed on its own in the content area by its alignment and margins. Vertical and horizontal
 * stacks run two passes. The first fixes the main-axis length of fixed and auto items and shares
 * what is left among stretched items. The second lays items along the main axis and sizes and
 * aligns each on the cross axis. Floating items in a stack are placed as in plain layout and take
 * no stack space. RequiredSize gives the space the items need without stretching.
 */
#include "uikit/layout.h"

#include <algorithm>

namespace ui {

namespace {

int Clamp(int v, int lo, int hi) {
    return std::max(lo, std::min(v, hi));
}

// Length along one axis for a non-stretched item.
int OwnLength(const SizeSpec& spec, int estimate) {
    // Auto and stretch both take the estimate here; callers handle stretch on their own.
    return spec.kind == SizeSpec::kFixed ? spec.value : estimate;
}

int CrossLength(const SizeSpec& spec, int estimate, int available) {
    // A stretched cross length fills the available space and is never negative.
    if (spec.kind == SizeSpec::kStretch) return std::max(0, available);
    return OwnLength(spec, estimate);
}

int AlignOffset(int free, int align /*0 start, 1 centre, 2 end*/) {
    if (align == 1) return free / 2;
    if (align == 2) return free;
    return 0;
}

// The stacked layout written once along "main" and "cross" axes; the vertical
// case maps main to y and the horizontal case to x.
struct Axis {
    // True maps main to y and cross to x; false maps main to x.
    bool vertical;
    int MainPos(const QRect& r) const { return vertical ? r.top() : r.left(); }
    int CrossPos(const QRect& r) const { return vertical ? r.left() : r.top(); }
    int MainLen(const QRect& r) const { return vertical ? r.height() : r.width(); }
    int CrossLen(const QRect& r) const { return vertical ? r.width() : r.height(); }
    const SizeSpec& MainSpec(const LayoutItem& i) const { return vertical ? i.height : i.width; }
    const SizeSpec& CrossSpec(const LayoutItem& i) const { return vertical ? i.width : i.height; }
    int MainEst(const LayoutItem& i) const {
        return vertical ? i.estimate.height() : i.estimate.width();
    }
    int CrossEst(const LayoutItem& i) const {
        return vertical ? i.estimate.width() : i.estimate.height();
    }
    int MainMin(const LayoutItem& i) const {
        return vertical ? i.minSize.height() : i.minSize.width();
    }
    int MainMax(const LayoutItem& i) const {
        return vertical ? i.maxSize.height() : i.maxSize.width();
    }
    int CrossMin(const LayoutItem& i) const {
        return vertical ? i.minSize.width() : i.minSize.height();
    }
    int CrossMax(const LayoutItem& i) const {
        return vertical ? i.maxSize.width() : i.maxSize.height();
    }
    int MarginBefore(const LayoutItem& i) const {
        return vertical ? i.margin.top() : i.margin.left();
    }
    int MarginAfter(const LayoutItem& i) const {
        return vertical ? i.margin.bottom() : i.margin.right();
    }
    int CrossMarginBefore(const LayoutItem& i) const {
        return vertical ? i.margin.left() : i.margin.top();
    }
    int CrossMarginAfter(const LayoutItem& i) const {
        return vertical ? i.margin.right() : i.margin.bottom();
    }
    int CrossAlign(const LayoutItem& i) const {
        return vertical ? static_cast<int>(i.halign) : static_cast<int>(i.valign);
    }
    // Swaps main and cross back to x and y when building the rectangle.
    QRect Make(int main, int cross, int mainLen, int crossLen) const {
        return vertical ? QRect(cross, main, crossLen, mainLen)
                        : QRect(main, cross, mainLen, crossLen);
    }
};

bool Stacked(const LayoutItem& i) {
    // Only visible, non-floating items take space along the main axis.
    return i.visible && !i.floating;
}

}  // namespace

QRect PlaceFloating(const QRect& area, const LayoutItem& item) {
    const QMargins& m = item.margin;
    int w = CrossLength(item.width, item.estimate.width(), area.width() - m.left() - m.right());
    int h = CrossLength(item.height, item.estimate.height(), area.height() - m.top() - m.bottom());
    w = Clamp(w, item.minSize.width(), item.maxSize.width());
    h = Clamp(h, item.minSize.height(), item.maxSize.height());
    int x = area.left() + m.left();
    // right() is inclusive, hence the +1. In an area at x 0 with width 100, right margin 5 and w
    // 20, x is 99+1-5-20 = 75 and the item ends at 95.
    if (item.halign == HAlign::kRight) x = area.right() + 1 - m.right() - w;
    if (item.halign == HAlign::kCenter)
        x = area.left() + (area.width() - w) / 2 + m.left() - m.right();
    int y = area.top() + m.top();
    if (item.valign == VAlign::kBottom) y = area.bottom() + 1 - m.bottom() - h;
    if (item.valign == VAlign::kCenter)
        y = area.top() + (area.height() - h) / 2 + m.top() - m.bottom();
    return QRect(x, y, w, h);
}

std::vector<QRect> ArrangeItems(LayoutKind kind, const QRect& content, int childMargin,
                                const std::vector<LayoutItem>& items) {
    std::vector<QRect> out(items.size());
    if (kind == LayoutKind::kPlain) {
        for (size_t i = 0; i < items.size(); ++i) {
            // Hidden items keep an empty QRect, so out stays index-aligned with items.
            if (items[i].visible) out[i] = PlaceFloating(content, items[i]);
        }
        return out;
    }
    const Axis ax{kind == LayoutKind::kVertical};
    // First pass: lengths of fixed and auto items, count of stretched ones.
    std::vector<int> mainLen(items.size(), 0);
    int used = 0;
    int stretchCount = 0;
    int stacked = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const LayoutItem& it = items[i];
        if (!Stacked(it)) continue;
        ++stacked;
        // Margins count for stretched items as well as for sized ones.
        used += ax.MarginBefore(it) + ax.MarginAfter(it);
        if (ax.MainSpec(it).kind == SizeSpec::kStretch) {
            ++stretchCount;
            continue;
        }
        mainLen[i] =
            Clamp(OwnLength(ax.MainSpec(it), ax.MainEst(it)), ax.MainMin(it), ax.MainMax(it));
        used += mainLen[i];
    }
    // childMargin falls only between neighbours: three stacked items get two gaps.
    if (stacked > 1) used += childMargin * (stacked - 1);
    int left = std::max(0, ax.MainLen(content) - used);
    int seen = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const LayoutItem& it = items[i];
        if (!Stacked(it) || ax.MainSpec(it).kind != SizeSpec::kStretch) continue;
        ++seen;
        // Each stretched item takes an even share of what is left, and the last takes the rest.
        // With 100 left and three unlimited items, the shares are 100/3 = 33, then 67/2 = 33, then
        // 34. An item clamped by its max leaves more for later items.
        int share = seen == stretchCount ? left : left / std::max(1, stretchCount - seen + 1);
        mainLen[i] = Clamp(share, ax.MainMin(it), ax.MainMax(it));
        left -= mainLen[i];
        // When a minimum overshoots, left stops at 0, so later stretched items get only their
        // minimum.
        left = std::max(0, left);
    }
    // Second pass: positions.
    int cursor = ax.MainPos(content);
    for (size_t i = 0; i < items.size(); ++i) {
        const LayoutItem& it = items[i];
        // Hidden items do not move the cursor.
        if (!it.visible) continue;
        if (it.floating) {
            out[i] = PlaceFloating(content, it);
            continue;
        }
        cursor += ax.MarginBefore(it);
        int crossAvail = ax.CrossLen(content) - ax.CrossMarginBefore(it) - ax.CrossMarginAfter(it);
        int cross = Clamp(CrossLength(ax.CrossSpec(it), ax.CrossEst(it), crossAvail),
                          ax.CrossMin(it), ax.CrossMax(it));
        int crossPos = ax.CrossPos(content) + ax.CrossMarginBefore(it) +
                       AlignOffset(crossAvail - cross, ax.CrossAlign(it));
        out[i] = ax.Make(cursor, crossPos, mainLen[i], cross);
        // The cursor passes the item, its trailing margin and the gap to the next item.
        cursor += mainLen[i] + ax.MarginAfter(it) + childMargin;
    }
    return out;
}

QSize RequiredSize(LayoutKind kind, int childMargin, const std::vector<LayoutItem>& items) {
    int w = 0;
    int h = 0;
    int stacked = 0;
    for (const LayoutItem& it : items) {
        if (!it.visible) continue;
        // Stretched items count with their estimate here, since stretching only spreads leftover
        // space.
        int iw = Clamp(OwnLength(it.width, it.estimate.width()), it.minSize.width(),
                       it.maxSize.width()) +
                 it.margin.left() + it.margin.right();
        int ih = Clamp(OwnLength(it.height, it.estimate.height()), it.minSize.height(),
                       it.maxSize.height()) +
                 it.margin.top() + it.margin.bottom();
        // Plain and floating items overlap rather than stack, so only the largest counts.
        if (kind == LayoutKind::kPlain || it.floating) {
            w = std::max(w, iw);
            h = std::max(h, ih);
        } else if (kind == LayoutKind::kVertical) {
            w = std::max(w, iw);
            h += ih;
            ++stacked;
        } else {
            w += iw;
            h = std::max(h, ih);
            ++stacked;
        }
    }
    // Floating items are not counted among stacked ones, so they add no gap.
    if (stacked > 1) {
        (kind == LayoutKind::kVertical ? h : w) += childMargin * (stacked - 1);
    }
    return QSize(w, h);
}

}  // namespace ui
