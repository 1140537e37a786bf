#include "window/scene_view.h"

#include <QCursor>
#include <algorithm>

#include "uikit/label.h"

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

namespace {

// Room between a tooltip's foot and the page's foot below its icon.
constexpr int kTooltipLift = 50;

// The main window's error box around a page; nullptr when there is none.
ui::Box* AlertBoxAround(const ui::Control* page) {
    for (ui::Control* c = page->GetParentControl(); c; c = c->GetParentControl()) {
        if (auto* box = dynamic_cast<ui::Box*>(c)) {
            if (auto* alert = box->Find<ui::Box>("alert_box")) return alert;
        }
    }
    return nullptr;
}

}  // namespace

void SceneView::ShowAlert(const QString& title, const QString& content) {
    ui::Box* box = AlertBoxAround(this);
    if (!box) return;
    if (auto* label = box->Find<ui::Label>("alert_title")) label->SetText(title);
    if (auto* label = box->Find<ui::Label>("alert_content")) label->SetText(content);
    box->SetFadeVisible(true);
}

void SceneView::ShowAlertById(const QString& titleId, const QString& contentId) {
    ui::Box* box = AlertBoxAround(this);
    if (!box) return;
    if (auto* label = box->Find<ui::Label>("alert_title")) label->SetTextId(titleId);
    if (auto* label = box->Find<ui::Label>("alert_content")) label->SetTextId(contentId);
    box->SetFadeVisible(true);
}

void SceneView::ShowTooltipBeside(ui::Control* tooltip, const ui::Control* icon) {
    const QRect at = icon->GetPos();
    const QRect page = GetPos();
    const int width = tooltip->EstimateSize(page.size()).width();
    const int left = std::max(0, std::min(at.left() - page.left(), page.width() - width));
    tooltip->SetMargin(QMargins(left, 0, 0, page.bottom() - at.bottom() - kTooltipLift));
    tooltip->SetFadeVisible(true);
}

void SceneView::TooltipIconLeft(ui::Control* tooltip) {
    if (!tooltip->IsVisible()) return;
    // The tooltip opens over its icon; the toolkit tells the icon it is left
    // before it tells the tooltip it is entered, so the pointer decides.
    if (!tooltip->rect().contains(tooltip->mapFromGlobal(QCursor::pos()))) {
        tooltip->SetFadeVisible(false);
    }
}

}  // namespace vaultora
