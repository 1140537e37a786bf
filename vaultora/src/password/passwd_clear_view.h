// The page that takes the password off an unlocked drive: the current
// password, verified by the drive, and an acknowledgement that the data
// loses its protection; the result page follows.
#pragma once

#include <memory>

#include "app/tool_services.h"
#include "password/password_form.h"
#include "vaultora/item_data.h"
#include "window/scene_view.h"

namespace vaultora {

class PasswdClearView : public SceneView {
  public:
    PasswdClearView(std::shared_ptr<ItemData> record, const ToolServices& services);

    void ResetView() override {
        ClearError();
        form_.FocusFirstEntry();
    }
    bool OnNext() override;

    void ClearError() { form_.ClearError(); }
    // In the page's error row and in the main window's error box.
    void ShowError(const QString& textId);

  private:
    // kFailed: the drive did not answer the verify, or kept its password;
    // kUnconfirmed: it took the removal and no status poll came back.
    enum class Outcome { kDone, kRefused, kFailed, kUnconfirmed };
    void Done(Outcome outcome);

    std::shared_ptr<ItemData> record_;
    PasswordForm form_;
};

}  // namespace vaultora
