/*
 * A container control that owns an ordered list of child controls and lays them out by its layout
 * kind, padding and child margin. It uses RequiredSize to measure and ArrangeItems to place. Every
 * change to settings or membership calls Relayout, which runs Arrange from the topmost box
 * downwards; Arrange gives each visible child its rect and then recurses into child boxes.
 * Floating children are placed against the whole box and ignore the child offset, while the others
 * shift with it. Removed children are hidden and deleted later, not at once.
 */
#include "uikit/box.h"

#include <algorithm>

namespace ui {

Box::Box(LayoutKind kind, QWidget* parent) : Control(parent), kind_(kind) {}

Box::~Box() = default;

void Box::SetLayoutKind(LayoutKind kind) {
    kind_ = kind;
    Relayout();
}

void Box::SetPadding(const QMargins& padding) {
    padding_ = padding;
    Relayout();
}

void Box::SetChildMargin(int margin) {
    childMargin_ = margin;
    Relayout();
}

bool Box::Add(Control* control) {
    return AddAt(control, GetCount());
}

bool Box::AddAt(Control* control, int index) {
    // An index equal to the count appends. A null control or any other index is refused and
    // nothing changes.
    if (!control || index < 0 || index > static_cast<int>(items_.size())) return false;
    // A control with no form folder of its own inherits this box's folder, so its relative
    // resource paths resolve against the same place.
    if (control->GetFormFolder().isEmpty()) control->SetFormFolder(GetFormFolder());
    control->setParent(this);
    items_.insert(items_.begin() + index, control);
    // Floating controls are raised so they paint over their siblings.
    if (control->IsFloat()) control->raise();
    // Children of a box that ignores the mouse are made to ignore it too.
    if (!IsMouseEnabled() || testAttribute(Qt::WA_TransparentForMouseEvents))
        control->SetMouseEnabled(false);
    // setParent hides a widget; the control's own state decides.
    control->QWidget::setVisible(control->IsVisible());
    // The control's one-time initialisation runs only when the box is already in a Window.
    // Otherwise it runs when the tree is attached later.
    if (GetWindow()) control->AttachedToWindow();
    Relayout();
    return true;
}

bool Box::Remove(Control* control) {
    int index = GetItemIndex(control);
    return index >= 0 && RemoveAt(index);
}

bool Box::RemoveAt(int index) {
    if (index < 0 || index >= static_cast<int>(items_.size())) return false;
    Control* control = items_[index];
    items_.erase(items_.begin() + index);
    control->QWidget::setVisible(false);
    // deleteLater rather than delete lets a removal made from the control's own event handler
    // finish before the control goes away.
    control->deleteLater();
    Relayout();
    return true;
}

void Box::RemoveAll() {
    std::vector<Control*> old;
    // Swapping first empties items_ before any control is touched, so the list never holds a
    // control scheduled for deletion.
    old.swap(items_);
    for (Control* c : old) {
        c->QWidget::setVisible(false);
        c->deleteLater();
    }
    Relayout();
}

Control* Box::GetItemAt(int index) const {
    if (index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
    return items_[index];
}

int Box::GetItemIndex(const Control* control) const {
    auto it = std::find(items_.begin(), items_.end(), control);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

// Direct children are checked by name before any nested box is searched. Nested boxes are then
// searched in order, depth first, and the first match is returned.
Control* Box::FindSubControl(const QString& name) const {
    for (Control* c : items_) {
        if (c->GetName() == name) return c;
    }
    for (Control* c : items_) {
        if (auto* box = dynamic_cast<Box*>(c)) {
            if (Control* found = box->FindSubControl(name)) return found;
        }
    }
    return nullptr;
}

bool Box::SetAttribute(const QString& name, const QString& value) {
    if (name == "padding") {
        // A malformed padding value is ignored, but the attribute still counts as handled.
        if (auto m = ParseMargins(value)) SetPadding(*m);
    } else if (name == "childmargin") {
        // toInt yields 0 for text that is not a number.
        SetChildMargin(value.toInt());
    } else {
        return Control::SetAttribute(name, value);
    }
    return true;
}

void Box::InvokeLoadImageCache() {
    Control::InvokeLoadImageCache();
    for (Control* c : items_) c->InvokeLoadImageCache();
}

void Box::UnLoadImageCache() {
    Control::UnLoadImageCache();
    for (Control* c : items_) c->UnLoadImageCache();
}

QSize Box::EstimateSize(const QSize& available) const {
    QSize room = available.shrunkBy(padding_);
    std::vector<LayoutItem> items;
    for (Control* c : items_) items.push_back(c->GetLayoutItem(room));
    // Children are measured in the room left inside the padding, and the padding is then added
    // back to the result.
    QSize need = RequiredSize(kind_, childMargin_, items).grownBy(padding_);
    QSize own = Control::EstimateSize(available);  // a background picture
    // The box is never smaller than its own background image: a need of 80x30 and an image of
    // 100x20 give 100x30.
    return need.expandedTo(own);
}

QRect Box::ContentRect() const {
    return rect().marginsRemoved(padding_);
}

std::vector<QRect> Box::ComputeItemRects(const QRect& content) const {
    std::vector<LayoutItem> items;
    for (Control* c : items_) items.push_back(c->GetLayoutItem(content.size()));
    std::vector<QRect> rects = ArrangeItems(kind_, content, childMargin_, items);
    // The rects are index-aligned with items_, which PlaceFloatingItems and Arrange rely on.
    PlaceFloatingItems(items, rects);
    return rects;
}

void Box::PlaceFloatingItems(const std::vector<LayoutItem>& items,
                             std::vector<QRect>& rects) const {
    // Floating items are placed against the whole box, padding included.
    for (size_t i = 0; i < items.size(); ++i) {
        // Hidden floating items keep the rect that ArrangeItems gave them.
        if (items[i].floating && items[i].visible) rects[i] = PlaceFloating(rect(), items[i]);
    }
}

void Box::Arrange() {
    std::vector<QRect> rects = ComputeItemRects(ContentRect());
    for (size_t i = 0; i < items_.size(); ++i) {
        Control* c = items_[i];
        // Hidden children keep their old geometry.
        if (!c->IsVisible()) continue;
        QRect r = c->IsFloat() ? rects[i] : rects[i].translated(offset_);
        c->setGeometry(r);
    }
    for (Control* c : items_) {
        // Children are positioned before nested boxes arrange, so each nested box lays out within
        // its new size.
        if (auto* box = dynamic_cast<Box*>(c); box && box->IsVisible()) box->Arrange();
    }
}

void Box::SetChildOffset(const QPoint& offset) {
    QPoint delta = offset - offset_;
    // Only the change since the last offset is applied, by moving children without a full
    // relayout. Going from (0,-10) to (0,-30) moves each non-floating child up 20.
    if (delta.isNull()) return;
    offset_ = offset;
    for (Control* c : items_) {
        if (!c->IsFloat()) c->move(c->pos() + delta);
    }
}

void Box::resizeEvent(QResizeEvent*) {
    // Inside a tree the pass runs from the top; a box on its own arranges itself.
    if (!GetParentControl()) Relayout();
}

}  // namespace ui
