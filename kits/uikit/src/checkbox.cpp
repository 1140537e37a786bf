/*
 * A button with a selected flag that toggles on each activation, with separate images and a
 * separate text colour for the selected state. Selected fires select or unselect events only when
 * asked to, so setting it from a form attribute stays silent.
 */
#include "uikit/checkbox.h"

#include "uikit/global_manager.h"

namespace ui {

CheckBox::CheckBox(QWidget* parent) : Button(parent) {
    SetTextAlign(Qt::AlignLeft | Qt::AlignVCenter);
}

void CheckBox::Selected(bool selected, bool trigger) {
    // Setting the same value again does nothing and fires no event.
    if (selected_ == selected) return;
    selected_ = selected;
    update();
    if (trigger) FireEvent(selected ? kEventSelect : kEventUnSelect);
}

void CheckBox::SetSelectedStateImage(State state, const QString& image) {
    selectedImages_[state] = ParseImageSpec(image);
    update();
}

void CheckBox::SetSelectedTextColor(const QString& colour) {
    selectedTextColor_ = colour;
    update();
}

bool CheckBox::SetAttribute(const QString& name, const QString& value) {
    static const struct {
        const char* name;
        State state;
    } images[] = {{"selectednormalimage", kNormal},
                  {"selectedhotimage", kHot},
                  {"selectedpushedimage", kPushed},
                  {"selecteddisabledimage", kDisabled}};
    for (const auto& i : images) {
        if (name == QLatin1String(i.name)) {
            SetSelectedStateImage(i.state, value);
            return true;
        }
    }
    if (name == "selected") {
        Selected(ParseBool(value), false);
    } else if (name == "selectedtextcolor") {
        SetSelectedTextColor(value);
    } else {
        return Button::SetAttribute(name, value);
    }
    return true;
}

void CheckBox::Activate() {
    Button::Activate();
    // The click event fires before the flag flips, so click handlers see the old state.
    Selected(!selected_, true);
}

const ImageSpec& CheckBox::StateImage(State state) const {
    if (selected_) {
        // When selected, the state's selected image is tried first, then the selected normal
        // image, and only then the unselected images.
        if (!selectedImages_[state].IsEmpty()) return selectedImages_[state];
        if (!selectedImages_[kNormal].IsEmpty()) return selectedImages_[kNormal];
    }
    return Button::StateImage(state);
}

QColor CheckBox::CurrentTextColor() const {
    // A disabled check box uses the button's colours even when selected.
    if (selected_ && !selectedTextColor_.isEmpty() && isEnabled()) {
        return GlobalManager::Instance().GetColor(selectedTextColor_);
    }
    return Button::CurrentTextColor();
}

}  // namespace ui
