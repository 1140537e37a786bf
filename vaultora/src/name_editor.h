// The drive's name edited in place, as the detail and password-set pages
// offer it: the pencil opens and closes the editor over the name, Enter or
// leaving the editor commits the name to the bridge and the volume label,
// Escape drops the edit.
#pragma once

#include <memory>

#include "item_data.h"
#include "sleeper.h"
#include "uikit/box.h"

namespace vaultora {

class NameEditor {
  public:
    NameEditor(std::shared_ptr<ItemData> record, Sleeper driveWait);

    // Finds "devname" and "lbl_devname" in the page, takes the card
    // reference and binds the editor's events (bound weakly to the page).
    void Attach(ui::Box* page);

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
    void Commit();
    void CloseEditor();

    std::shared_ptr<ItemData> record_;
    Sleeper driveWait_;
    std::weak_ptr<ui::WeakFlag> cardAlive_;
    ui::Box* page_ = nullptr;
    ui::Control* devname_ = nullptr;  // the editor
    ui::Control* nameLabel_ = nullptr;
};

// The edited name as it is stored: without leading and trailing blanks and
// control characters (codes 0 to 29); the language's "Unnamed" stands for no name.
QString CleanDeviceName(const QString& text, const QString& unnamed);

}  // namespace vaultora
