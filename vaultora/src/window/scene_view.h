// Base of every page of the tool's wizard: a vertical box on the main window's
// page stack ("container"), oldest page first, the last one on top.
#pragma once

#include "uikit/box.h"
#include "uikit/event.h"

namespace vaultora {

class SceneView : public ui::VBox {
  public:
    SceneView();

    // Puts the page into its first state; runs each time the page comes up.
    virtual void ResetView() = 0;
    // Back: takes the top page off the stack and brings up the one beneath.
    virtual bool OnPrev();
    // The page's main action.
    virtual bool OnNext() { return true; }
    // Re-applies texts the page set from code, after a language switch.
    virtual void RefreshText() {}
    // Clicks from inside the page: "btn_prev" and "btn_next"; others go on
    // to the parents (true) and so to the main window.
    virtual bool OnClick(const ui::EventArgs& args);

    // Forward: hides this page, puts next on top of the stack and resets it.
    void ShowNext(SceneView* next);

    // Shows the main window's error box ("alert_box") with a title and a
    // text; nothing when no box around the page holds one.
    void ShowAlert(const QString& title, const QString& content);
    // The same with text ids: the box follows a language switch.
    void ShowAlertById(const QString& titleId, const QString& contentId);

    // Opens tooltip, which floats bottom-aligned in this page, at icon's left
    // edge (kept inside the page) with its foot a little below the icon, so
    // the pointer is then on it.
    void ShowTooltipBeside(ui::Control* tooltip, const ui::Control* icon);
    // The pointer has left a tooltip's icon: the tooltip closes unless the
    // pointer went onto it, where leaving the tooltip closes it.
    static void TooltipIconLeft(ui::Control* tooltip);

  protected:
    // Every page fades in when it joins the stack.
    void DoInit() override;
};

}  // namespace vaultora
