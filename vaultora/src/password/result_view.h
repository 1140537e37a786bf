// The last page of a task that changes the drive's protection: two steps
// that take turns as their animations play through, "close the tool and
// eject the drive", then "reconnect it", since the drive applies the change
// only when it is connected again. A change the drive did not confirm says
// so under each step, where the guide line stands.
#pragma once

#include <QString>

#include "window/scene_view.h"

namespace vaultora {

// What a result page says besides its pictures.
struct ResultTexts {
    QString step2;   // the second step's text id
    QString notice;  // a change the drive did not confirm: what may be in effect, what to try
};

// The results of a set, a change (or retry) and a removal that the drive
// took without a word of what became of them.
inline const ResultTexts kUnconfirmedSet{"STRID_STEP2_UNSURE_INIT", "STRID_UNSURE_INIT"};
inline const ResultTexts kUnconfirmedChange{"STRID_STEP2_UNSURE_RESET", "STRID_UNSURE_RESET"};
inline const ResultTexts kUnconfirmedRemoval{"STRID_STEP2_UNSURE_CLEAR", "STRID_UNSURE_CLEAR"};

class ResultView : public SceneView {
  public:
    // form: "form/pwd_init_result.xml" or "form/pwd_clear_result.xml";
    // step2TextId: the text of the second step; noticeTextId, when given,
    // the text in place of the guide line under both steps.
    ResultView(const QString& form, const QString& step2TextId,
               const QString& noticeTextId = QString());
    ResultView(const QString& form, const ResultTexts& texts)
        : ResultView(form, texts.step2, texts.notice) {}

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
