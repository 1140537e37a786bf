#include "result_view.h"

#include "uikit/builder.h"
#include "uikit/label.h"

namespace vaultora {

// Loads the form, then gives lbl_step2 its text when the form has it.
ResultView::ResultView(const QString& form, const QString& step2TextId) {
    ui::FillBoxFromForm(this, form);
    if (auto* text = Find<ui::Label>("lbl_step2")) text->SetTextId(step2TextId);
}

}  // namespace vaultora
