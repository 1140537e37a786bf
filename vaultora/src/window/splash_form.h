// The start-up window: logo, "scanning" text and the progress of the first
// drive scan. The format window is the same window with another text.
#pragma once

#include "uikit/label.h"
#include "uikit/window_impl_base.h"

namespace vaultora {

class SplashForm : public ui::WindowImplBase {
  public:
    QString GetWindowClassName() const override { return "Splash"; }
    QString GetSkinFolder() const override { return "form"; }
    QString GetSkinFile() const override { return "splash.xml"; }

    // Shows "42%". On another thread it posts the change to the UI thread;
    // the window must then still exist at the call (a late post is dropped).
    void SetProgress(int percent);

  protected:
    void InitWindow() override;
    // The text beside the percentage.
    virtual QString InfoTextId() const { return "STRID_SCANNING"; }

  private:
    ui::Label* progress_ = nullptr;
};

}  // namespace vaultora
