/*
 * Builds the two-step result page from a form and loops between its steps. When a step's animation
 * ends, that step is hidden, the other is shown and its animation starts. ResetView starts the
 * loop at step 1.
 */
#include "password/result_view.h"

#include "uikit/builder.h"
#include "uikit/label.h"

namespace vaultora {

ResultView::ResultView(const QString& form, const QString& step2TextId,
                       const QString& noticeTextId) {
    ui::FillBoxFromForm(this, form);
    step1_ = Find<ui::Box>("box_step1");
    step2_ = Find<ui::Box>("box_step2");
    if (step1_) gif1_ = step1_->FindSubControl("step_gif");
    if (step2_) {
        gif2_ = step2_->FindSubControl("step_gif");
        if (auto* text = step2_->Find<ui::Label>("lbl_step2")) text->SetTextId(step2TextId);
    }
    for (ui::Box* step : {step1_, step2_}) {
        auto* guide = step ? step->Find<ui::Label>("lbl_guide") : nullptr;
        // With no notice, the form's own guide text stays.
        if (guide && !noticeTextId.isEmpty()) guide->SetTextId(noticeTextId);
    }
    auto ended =
        ToWeakCallback([this](const ui::EventArgs& args) { return OnStepAnimationEnd(args); });
    // Both animations share one handler, which tells them apart by sender.
    for (ui::Control* gif : {gif1_, gif2_}) {
        if (gif) gif->AttachEvent(ui::kEventPlayEnd, ended);
    }
    // "Reset Password" goes back to the page beneath through the page's own
    // click handling (SceneView::OnPrev).
    if (ui::Control* reset = FindSubControl("btn_prev")) reset->SetFadeVisible(true);
}

void ResultView::ResetView() {
    // Hides step 2, shows step 1 and plays step 1's animation.
    ShowStep(step2_, step1_, gif1_);
}

bool ResultView::OnStepAnimationEnd(const ui::EventArgs& args) {
    if (args.sender && args.sender == gif1_) {
        // When gif1 ends, step 2 replaces step 1. gif2's end brings step 1 back, so the two steps
        // keep taking turns.
        ShowStep(step1_, step2_, gif2_);
    } else if (args.sender && args.sender == gif2_) {
        ShowStep(step2_, step1_, gif1_);
    }
    return false;
}

void ResultView::ShowStep(ui::Control* hide, ui::Control* show, ui::Control* picture) {
    if (hide) hide->SetFadeVisible(false);
    if (show) show->SetFadeVisible(true);
    if (picture) picture->StartGifPlay();
}

}  // namespace vaultora
