#include "window/drive_work.h"

namespace vaultora {

void DriveWork::Attach(ui::Box* page, std::vector<QString> controls) {
    page_ = page;
    controls_ = std::move(controls);
}

DriveWork::States DriveWork::Disable() {
    // Busy first: a control losing its focus as it is disabled may ask for work.
    busy_ = true;
    States states;
    for (const QString& name : controls_) {
        if (ui::Control* control = page_->FindSubControl(name)) {
            states.emplace_back(control, control->isEnabled());
            control->SetEnabled(false);
        }
    }
    return states;
}

void DriveWork::Restore(const States& states) {
    busy_ = false;
    for (const auto& [control, enabled] : states) control->SetEnabled(enabled);
}

}  // namespace vaultora
