/*
 * A Box whose children lay out in an area at least as large as the box, scrolled within it by two
 * scroll bars and the wheel. ComputeItemRects records that area's size in contentSize_.
 * GetScrollRange is how far it exceeds the content rect. SetScrollPos clamps a position to that
 * range, shifts the children by its negation, syncs both bars and fires kEventScrollChange. The
 * bars' valueChanged signals feed back into SetScrollPos, so the sync blocks those signals to
 * avoid re-entry. Arrange lays out again, refreshes the bars and re-clamps the position when the
 * range has shrunk below it.
 */
#include "uikit/scrollable_box.h"

#include <QScrollBar>
#include <QWheelEvent>

namespace ui {

namespace {
// Bar thickness in pixels, matching the 8px in the style sheet. It is also the room each bar
// leaves for the other.
constexpr int kBarWidth = 8;
// Pixels scrolled per wheel notch.
constexpr int kWheelStep = 60;
}  // namespace

ScrollableBox::ScrollableBox(LayoutKind kind, QWidget* parent)
    : Box(kind, parent),
      vbar_(new QScrollBar(Qt::Vertical, this)),
      hbar_(new QScrollBar(Qt::Horizontal, this)) {
    // Both bars start hidden; UpdateScrollBars decides when each is shown.
    for (QScrollBar* bar : {vbar_, hbar_}) {
        bar->hide();
        bar->setStyleSheet(
            "QScrollBar { background: transparent; width: 8px; height: 8px; }"
            "QScrollBar::handle { background: #40000000; border-radius: 4px; min-height: 24px; "
            "min-width: 24px; }"
            "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
            "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
    }
    // Moving a bar changes only its own axis and keeps the other axis's current position.
    QObject::connect(vbar_, &QScrollBar::valueChanged, this,
                     [this](int v) { SetScrollPos(QPoint(GetScrollPos().x(), v)); });
    QObject::connect(hbar_, &QScrollBar::valueChanged, this,
                     [this](int v) { SetScrollPos(QPoint(v, GetScrollPos().y())); });
}

void ScrollableBox::EnableScrollBars(bool vertical, bool horizontal) {
    vbarEnabled_ = vertical;
    hbarEnabled_ = horizontal;
    UpdateScrollBars();
}

bool ScrollableBox::SetAttribute(const QString& name, const QString& value) {
    if (name == "vscrollbar") {
        // Changing one axis keeps the other axis's current setting.
        EnableScrollBars(ParseBool(value), hbarEnabled_);
    } else if (name == "hscrollbar") {
        EnableScrollBars(vbarEnabled_, ParseBool(value));
    } else {
        return Box::SetAttribute(name, value);
    }
    return true;
}

// Example: content 540 high in a box whose content rect is 150 high gives a vertical range of 390.
// Content smaller than the box gives 0, never a negative range.
QSize ScrollableBox::GetScrollRange() const {
    QRect content = ContentRect();
    return QSize(std::max(0, contentSize_.width() - content.width()),
                 std::max(0, contentSize_.height() - content.height()));
}

void ScrollableBox::SetScrollPos(const QPoint& pos) {
    QSize range = GetScrollRange();
    // Example with a range of 390: a y of 10000 becomes 390 and a y of -5 becomes 0.
    QPoint clamped(std::clamp(pos.x(), 0, range.width()), std::clamp(pos.y(), 0, range.height()));
    // No event and no bar update when the clamped position is unchanged, so pushing past an edge
    // that is already reached fires nothing.
    if (clamped == GetScrollPos()) return;
    SetChildOffset(-clamped);
    QSignalBlocker bv(vbar_);
    QSignalBlocker bh(hbar_);
    vbar_->setValue(clamped.y());
    hbar_->setValue(clamped.x());
    FireEvent(kEventScrollChange);
}

std::vector<QRect> ScrollableBox::ComputeItemRects(const QRect& content) const {
    // The items lay out in an area as large as they need, at least the box.
    std::vector<LayoutItem> items;
    for (int i = 0; i < GetCount(); ++i)
        items.push_back(GetItemAt(i)->GetLayoutItem(content.size()));
    QSize need = RequiredSize(GetLayoutKind(), GetChildMargin(), items);
    // expandedTo keeps the area at least the box's size, so short content fills the box and its
    // range stays 0.
    QRect area(content.topLeft(), need.expandedTo(content.size()));
    // The size is stored from this const method because GetScrollRange reads it, so the range
    // follows the latest layout.
    const_cast<ScrollableBox*>(this)->contentSize_ = area.size();
    std::vector<QRect> rects = ArrangeItems(GetLayoutKind(), area, GetChildMargin(), items);
    PlaceFloatingItems(items, rects);
    return rects;
}

void ScrollableBox::Arrange() {
    Box::Arrange();
    UpdateScrollBars();
    QPoint pos = GetScrollPos();
    QSize range = GetScrollRange();
    // Only a position now past the range is passed back through SetScrollPos, which clamps it and
    // fires the change.
    if (pos.x() > range.width() || pos.y() > range.height()) SetScrollPos(pos);
}

void ScrollableBox::UpdateScrollBars() {
    QSize range = GetScrollRange();
    // A bar shows only when enabled and when there is something to scroll on its axis.
    bool v = vbarEnabled_ && range.height() > 0;
    bool h = hbarEnabled_ && range.width() > 0;
    vbar_->setRange(0, range.height());
    vbar_->setPageStep(ContentRect().height());
    hbar_->setRange(0, range.width());
    hbar_->setPageStep(ContentRect().width());
    // When both bars show, the vertical bar stops above the horizontal one and the horizontal one
    // stops short of the vertical, so the two never overlap in the corner.
    vbar_->setGeometry(width() - kBarWidth, 0, kBarWidth, height() - (h ? kBarWidth : 0));
    hbar_->setGeometry(0, height() - kBarWidth, width() - (v ? kBarWidth : 0), kBarWidth);
    vbar_->setVisible(v);
    hbar_->setVisible(h);
    // Raised so the bars draw above the children laid out under them.
    vbar_->raise();
    hbar_->raise();
}

void ScrollableBox::wheelEvent(QWheelEvent* event) {
    // 120 delta units make one notch. A smaller high-resolution delta still counts as one step in
    // its direction. Example: a delta of -120 gives -1 step, which adds 60 to the position.
    int steps = event->angleDelta().y() / 120;
    if (steps == 0 && event->angleDelta().y() != 0) steps = event->angleDelta().y() > 0 ? 1 : -1;
    // The raw delta is reported even when the clamped position does not move.
    FireEvent(kEventMouseWheel, event->angleDelta().y());
    SetScrollPos(GetScrollPos() - QPoint(0, steps * kWheelStep));
    event->accept();
}

}  // namespace ui
