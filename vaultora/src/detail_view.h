// The page of an unlocked drive: its picture, name (renamed in place) and
// model; it opens the drive's folder and leads to the password change and
// removal pages. "Switch Device" goes back to the device list.
#pragma once

#include <QString>
#include <memory>

#include "item_data.h"
#include "scene_view.h"
#include "tool_services.h"

namespace vaultora {

class DetailView : public SceneView {
  public:
    DetailView(std::shared_ptr<ItemData> record, const ToolServices& services);

    void ResetView() override {}
    // Back to the device list, whatever is above it.
    bool OnPrev() override;
    void RefreshText() override;
    bool OnClick(const ui::EventArgs& args) override;
    // The name editor's events: losing the focus or Enter commits the name,
    // Escape drops it. Always true.
    virtual bool OnRename(const ui::EventArgs& args);

  private:
    // The editing ends, the mouse over underMouse, and the name is committed.
    void LeaveEditor(const ui::Control* underMouse);
    void Commit();
    void CloseEditor();

    std::shared_ptr<ItemData> record_;
    std::weak_ptr<ui::WeakFlag> cardAlive_;
    ToolServices services_;
    ui::Control* devname_ = nullptr;  // the editor
    ui::Control* nameLabel_ = nullptr;
};

// The edited name as it is stored: without leading and trailing blanks and
// control characters (codes 0 to 29); the language's "Unnamed" stands for no name.
QString CleanDeviceName(const QString& text, const QString& unnamed);

}  // namespace vaultora
