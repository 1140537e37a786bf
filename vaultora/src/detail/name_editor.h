// The drive's name edited in place, as the detail and password-set pages
// offer it: the pencil opens and closes the editor over the name, Enter or
// leaving the editor commits the name to the bridge and the volume label,
// Escape drops the edit. The drive work of a commit runs on the page's
// worker; the new name is shown once it has ended.
#pragma once

#include <filesystem>
#include <memory>

#include "uikit/box.h"
#include "vaultora/item_data.h"
#include "vaultora/sleeper.h"
#include "window/drive_work.h"

namespace vaultora {

class NameEditor {
  public:
    NameEditor(std::shared_ptr<ItemData> record, platform::Sleeper driveWait);

    // Finds "devname" and "lbl_devname" in the page, takes the card
    // reference and binds the editor's events (bound weakly to the page).
    // work: the page's runner, which disables the editor while it runs.
    void Attach(ui::Box* page, DriveWork* work);

    // The pencil ("btn_devname").
    void Toggle();
    // The editor's events: losing the focus or Enter commits the name,
    // Escape drops it. Always true.
    bool OnRename(const ui::EventArgs& args);
    // Shows the record's name in the label.
    void ShowName();

  private:
    // The editing ends, the mouse over underMouse, and the name is committed.
    void LeaveEditor(const ui::Control* underMouse);
    // Starts the drive work of the edited name; false when it could not start.
    bool Commit();
    // On the UI thread once the drive work has ended.
    void Committed(const QString& name, const std::filesystem::path& dataRoot);
    void CloseEditor();

    std::shared_ptr<ItemData> record_;
    platform::Sleeper driveWait_;
    std::weak_ptr<ui::WeakFlag> cardAlive_;
    ui::Box* page_ = nullptr;
    DriveWork* work_ = nullptr;
    bool pencilCommitted_ = false;    // the current press on the pencil committed the name
    ui::Control* devname_ = nullptr;  // the editor
    ui::Control* nameLabel_ = nullptr;
};

// The edited name as it is stored: without leading and trailing blanks and
// control characters (codes 0 to 29); the language's "Unnamed" stands for no name.
QString CleanDeviceName(const QString& text, const QString& unnamed);

}  // namespace vaultora
