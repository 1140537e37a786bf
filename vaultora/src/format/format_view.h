// The forgotten-password page: it warns that formatting erases the drive,
// lets the user choose exFAT (the default) or NTFS, asks for an explicit
// acknowledgement and runs the format in the format window. Afterwards the
// result page asks the user to reconnect the drive, or an error box says the
// format failed and the page stays for another try.
#pragma once

#include <memory>

#include "app/tool_services.h"
#include "vaultora/item_data.h"
#include "window/scene_view.h"

namespace vaultora {

class FormatView : public SceneView {
  public:
    FormatView(std::shared_ptr<ItemData> record, const ToolServices& services);

    // Unticks the acknowledgement, so Confirm is disabled again.
    void ResetView() override;
    // Confirm: the format window formats the drive.
    bool OnNext() override;
    // Hovering an information icon shows its tooltip; leaving the icon for
    // anywhere but the tooltip, or leaving the tooltip, hides it.
    bool OnInfoHover(const ui::EventArgs& args);
    // The format window has closed: result page, error box, or a new scan
    // when the drive went meanwhile.
    bool OnFormatWindowClosed(const ui::EventArgs& args);
    void ShowFormatError();

  private:
    std::shared_ptr<ItemData> record_;
    std::weak_ptr<ui::WeakFlag> cardAlive_;
    ToolServices services_;
};

// The forgotten-password page for a drive, as the unlock page opens it.
SceneView* NewFormatView(std::shared_ptr<ItemData> record, const ToolServices& services);

}  // namespace vaultora
