// The unlock page of a locked drive: the password, and on success the
// automatic unlock for this user when asked, the volume label and the tool's
// copy on the drive brought up to date, then the detail page. "Forgot
// Password" leads to the format page, "Switch Device" back to the list.
#pragma once

#include <memory>

#include "app/tool_services.h"
#include "device/bridge/refusal_count.h"
#include "password/password_form.h"
#include "vaultora/item_data.h"
#include "window/scene_view.h"

namespace vaultora {

class LoginView : public SceneView {
  public:
    // before: wrong passwords the drive has counted since it last opened
    // that the user did not type (a refused kept list), and an unlock of
    // the kept list the drive told nothing of.
    LoginView(std::shared_ptr<ItemData> record, const ToolServices& services,
              sealcore::RefusalCount before = {});

    void ResetView() override;
    bool OnNext() override;
    void RefreshText() override;
    bool OnClick(const ui::EventArgs& args) override;

  private:
    struct Outcome {
        bool unlocked = false;
        bool refused = false;             // the drive answered that the password is wrong
        sealcore::RefusalCount refusals;  // the page's, this unlock's answer counted
        std::string dataRoot;
    };
    void Unlocked(const Outcome& outcome, bool remember, const PasswordDigest& digest);
    void OpenDetail();

    std::shared_ptr<ItemData> record_;
    ToolServices services_;
    PasswordForm form_;
};

}  // namespace vaultora
