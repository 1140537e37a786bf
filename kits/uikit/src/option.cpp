/*
 * A check box that belongs to a named group. Selecting one deselects every other selected member
 * of that group found under the same top-level widget.
 */
#include "uikit/option.h"

namespace ui {

Option::Option(QWidget* parent) : CheckBox(parent) {}

void Option::Selected(bool selected, bool trigger) {
    if (IsSelected() == selected) return;
    // An empty group skips the search, so ungrouped options act like plain check boxes.
    if (selected && !group_.isEmpty()) {
        // The others of the group are those of the same window (or tree).
        QWidget* top = this;
        while (top->parentWidget()) top = top->parentWidget();
        for (QWidget* w : top->findChildren<QWidget*>()) {
            auto* other = dynamic_cast<Option*>(w);
            if (other && other != this && other->group_ == group_ && other->IsSelected()) {
                other->Selected(false, trigger);
            }
        }
    }
    CheckBox::Selected(selected, trigger);
}

bool Option::SetAttribute(const QString& name, const QString& value) {
    if (name == "group") {
        SetGroup(value);
        return true;
    }
    return CheckBox::SetAttribute(name, value);
}

void Option::Activate() {
    Button::Activate();
    // Calls Button's activation, bypassing CheckBox's, then selects.
    Selected(true, true);
}

}  // namespace ui
