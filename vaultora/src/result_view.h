// The last page of a task that changes the drive's protection: the steps
// that ask the user to eject the drive and connect it again. For now the
// form with its second step's text; the animations come with the password
// pages.
#pragma once

#include <QString>

#include "scene_view.h"

namespace vaultora {

class ResultView : public SceneView {
  public:
    // form: "form/pwd_init_result.xml" or "form/pwd_clear_result.xml";
    // step2TextId: the text of the second step.
    ResultView(const QString& form, const QString& step2TextId);

    void ResetView() override {}
};

}  // namespace vaultora
