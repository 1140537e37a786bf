/*
 * A plain-layout box used as a list item. It keeps a selected flag and, while selected, paints an
 * extra image over its background.
 */
#include "uikit/list_element.h"

#include <QPainter>

namespace ui {

ListContainerElement::ListContainerElement(QWidget* parent) : Box(LayoutKind::kPlain, parent) {}

void ListContainerElement::SetSelectedState(bool selected, bool trigger) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
    // With trigger false, the state changes without firing an event.
    if (trigger) FireEvent(selected ? kEventSelect : kEventUnSelect);
}

void ListContainerElement::Selected(bool selected, bool trigger) {
    // With an owner, selection goes through the owner's SelectItem with this item's index.
    // Deselection, or having no owner, sets the state directly.
    if (selected && owner_) {
        owner_->SelectItem(index_, false, trigger);
        return;
    }
    SetSelectedState(selected, trigger);
}

void ListContainerElement::SetSelectedStateImage(const QString& image) {
    selectedImage_ = ParseImageSpec(image);
    update();
}

bool ListContainerElement::SetAttribute(const QString& name, const QString& value) {
    if (name == "selectedimage") {
        SetSelectedStateImage(value);
        return true;
    }
    return Box::SetAttribute(name, value);
}

void ListContainerElement::PaintBackground(QPainter& painter) {
    Box::PaintBackground(painter);
    if (selected_) DrawImage(painter, this, selectedImage_, rect());
}

}  // namespace ui
