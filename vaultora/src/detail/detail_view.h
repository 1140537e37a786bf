// The page of an unlocked drive: its picture, name (renamed in place) and
// model; it opens the drive's folder and leads to the password change and
// removal pages. "Switch Device" goes back to the device list.
#pragma once

#include <QString>
#include <memory>

#include "app/tool_services.h"
#include "detail/name_editor.h"
#include "vaultora/item_data.h"
#include "window/drive_work.h"
#include "window/scene_view.h"

namespace vaultora {

class DetailView : public SceneView {
  public:
    DetailView(std::shared_ptr<ItemData> record, const ToolServices& services);

    void ResetView() override {}
    // Back to the device list, whatever is above it.
    bool OnPrev() override;
    void RefreshText() override;
    bool OnClick(const ui::EventArgs& args) override;
    // The name editor's events (see NameEditor::OnRename). Always true.
    virtual bool OnRename(const ui::EventArgs& args) { return nameEditor_.OnRename(args); }

  private:
    // "Open Device": the data volume in the desktop's file manager, or the
    // main window's error box saying why not.
    void OpenDataVolume();

    std::shared_ptr<ItemData> record_;
    ToolServices services_;
    DriveWork work_;
    NameEditor nameEditor_;
};

}  // namespace vaultora
