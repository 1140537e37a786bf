// The pages that give an unlocked drive a new password: the change page
// (old password verified by the drive first) and the retry page, which sets
// it again without the old one, for the drive whose password this run has
// just set, before it has been reconnected.
#pragma once

#include <memory>

#include "app/tool_services.h"
#include "password/password_form.h"
#include "password/result_view.h"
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
    // kFailed: the drive did not answer the verify, or did not take the new
    // password; kUnconfirmed: it took the new one and said nothing after it.
    enum class Outcome { kDone, kOldRefused, kFailed, kUnconfirmed };
    void Done(Outcome outcome, bool remember, const PasswordDigest& digest);

    std::shared_ptr<ItemData> record_;
    ToolServices services_;
    PasswordForm form_;
};

class PasswdResetRetry : public SceneView {
  public:
    // above: what the result page above it says, and Back shows again.
    PasswdResetRetry(std::shared_ptr<ItemData> record, const ToolServices& services,
                     const ResultTexts& above);

    void ResetView() override;
    // Back to a result page, with this page beneath it again.
    bool OnPrev() override;
    bool OnNext() override;
    void RefreshText() override { form_.RefreshUnlockText(); }

  private:
    enum class Outcome { kDone, kFailed, kUnconfirmed };
    void Done(Outcome outcome, bool remember, const PasswordDigest& digest);

    std::shared_ptr<ItemData> record_;
    ToolServices services_;
    ResultTexts above_;
    PasswordForm form_;
};

}  // namespace vaultora
