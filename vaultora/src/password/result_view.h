// The last page of a task that changes the drive's protection: two steps
// that take turns as their animations play through, "close the tool and
// eject the drive", then "reconnect it", since the drive applies the change
// only when it is connected again.
#pragma once

#include <QString>

#include "window/scene_view.h"

namespace vaultora {

class ResultView : public SceneView {
  public:
    // form: "form/pwd_init_result.xml" or "form/pwd_clear_result.xml";
    // step2TextId: the text of the second step.
    ResultView(const QString& form, const QString& step2TextId);

    // Step 1 with its animation.
    void ResetView() override;
    bool OnStepAnimationEnd(const ui::EventArgs& args);

  private:
    void ShowStep(ui::Control* hide, ui::Control* show, ui::Control* picture);

    ui::Box* step1_ = nullptr;
    ui::Box* step2_ = nullptr;
    ui::Control* gif1_ = nullptr;
    ui::Control* gif2_ = nullptr;
};

}  // namespace vaultora
