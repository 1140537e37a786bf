/*
 * Pages of a stack box: each one fades in when shown, pushes the next page with ShowNext and pops
 * itself on Back.
 */
#include "scene_view.h"

namespace vaultora {

SceneView::SceneView() {
    SetFadeAlpha(true);
    AttachBubbledEvent(ui::kEventClick,
                       ToWeakCallback([this](const ui::EventArgs& args) { return OnClick(args); }));
}

void SceneView::DoInit() {
    // The kit makes the fade instant while the window is hidden.
    SetVisible(false);
    SetFadeVisible(true);
}

// Pops only when a page lies beneath; after the top of n items is removed, the page now on top is
// item n - 2, which is reset and faded in.
bool SceneView::OnPrev() {
    ui::Box* stack = GetParentBox();
    if (!stack || stack->GetCount() <= 1) return false;
    int n = stack->GetCount();
    stack->RemoveAt(n - 1);
    if (auto* beneath = dynamic_cast<SceneView*>(stack->GetItemAt(n - 2))) {
        beneath->ResetView();
        beneath->SetFadeVisible(true);
    }
    return false;
}

bool SceneView::OnClick(const ui::EventArgs& args) {
    QString name = args.sender ? args.sender->GetName() : QString();
    if (name == "btn_prev") return OnPrev();
    if (name == "btn_next") return OnNext();
    return true;
}

void SceneView::ShowNext(SceneView* next) {
    SetFadeVisible(false);
    if (ui::Box* stack = GetParentBox()) stack->Add(next);
    next->ResetView();
}

}  // namespace vaultora
