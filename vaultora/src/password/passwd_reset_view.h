// The pages that give an unlocked drive a new password: the change page
// (old password verified by the drive first) and the retry page, which sets
// it again without the old one, for the drive whose password this run has
// just set, before it has been reconnected.
#pragma once

#include <memory>

#include "app/tool_services.h"
#include "password/password_form.h"
#include "vaultora/item_data.h"
#include "window/scene_view.h"

namespace vaultora {

class PasswdResetView : public SceneView {
  public:
    PasswdResetView(std::shared_ptr<ItemData> record, const ToolServices& services);

    void ResetView() override;
    bool OnNext() override;
    void RefreshText() override { form_.RefreshUnlockText(); }

  private:
    // kFailed: the drive did not answer the verify, or did not take the new password.
    enum class Outcome { kDone, kOldRefused, kFailed };
    void Done(Outcome outcome, bool remember, const PasswordDigest& digest);

    std::shared_ptr<ItemData> record_;
    ToolServices services_;
    PasswordForm form_;
};

class PasswdResetRetry : public SceneView {
  public:
    PasswdResetRetry(std::shared_ptr<ItemData> record, const ToolServices& services);

    void ResetView() override;
    // Back to a result page, with this page beneath it again.
    bool OnPrev() override;
    bool OnNext() override;
    void RefreshText() override { form_.RefreshUnlockText(); }

  private:
    void Done(bool set, bool remember, const PasswordDigest& digest);

    std::shared_ptr<ItemData> record_;
    ToolServices services_;
    PasswordForm form_;
};

}  // namespace vaultora
