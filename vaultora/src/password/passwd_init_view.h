// The page that gives a drive without a password its first one: the new
// password twice, the drive's name editable in place, automatic unlock for
// this user when asked. The tool's copy goes onto the drive first; the
// result page follows, with the retry page beneath it.
#pragma once

#include <memory>

#include "app/tool_services.h"
#include "detail/name_editor.h"
#include "password/password_form.h"
#include "vaultora/item_data.h"
#include "window/scene_view.h"

namespace vaultora {

class PasswdInitView : public SceneView {
  public:
    PasswdInitView(std::shared_ptr<ItemData> record, const ToolServices& services);

    void ResetView() override;
    bool OnNext() override;
    void RefreshText() override;
    bool OnClick(const ui::EventArgs& args) override;
    // The name editor's events, and Enter from anywhere on the page.
    virtual bool OnRename(const ui::EventArgs& args) { return nameEditor_.OnRename(args); }

  private:
    struct Outcome {
        bool imageWritten = false;
        // kUnconfirmed: the drive took the set and said nothing after it.
        enum class Set { kDone, kFailed, kUnconfirmed } set = Set::kFailed;
    };
    void Done(const Outcome& outcome, bool remember, const PasswordDigest& digest);

    std::shared_ptr<ItemData> record_;
    ToolServices services_;
    NameEditor nameEditor_;
    PasswordForm form_;
};

}  // namespace vaultora
