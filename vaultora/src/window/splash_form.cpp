/*
 * Sets up the splash window after its skin loads: a logo chosen by the current language, the text
 * that InfoTextId names, and the progress label that SetProgress writes. SetProgress hands calls
 * from other threads to the UI thread.
 */
#include "window/splash_form.h"

#include "settings/language.h"
#include "uikit/task.h"

namespace vaultora {

void SplashForm::InitWindow() {
    ui::WindowImplBase::InitWindow();
    if (ui::Control* logo = FindControl("logo")) {
        logo->SetBkImage("../public/logo/" + CurrentLanguage() + ".png");
    }
    if (auto* info = dynamic_cast<ui::Label*>(FindControl("lbl_info"))) {
        info->SetTextId(InfoTextId());
    }
    progress_ = dynamic_cast<ui::Label*>(FindControl("lbl_progress"));
}

void SplashForm::SetProgress(int percent) {
    if (!ui::IsUiThread()) {
        ui::PostTaskToUi(ToWeakCallback([this, percent] { SetProgress(percent); }));
        return;
    }
    if (progress_) progress_->SetText(QString::number(percent) + "%");
}

}  // namespace vaultora
