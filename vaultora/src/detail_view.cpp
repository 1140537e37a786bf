/*
 * Builds the unlocked drive's page and performs the in-place rename on the UI thread itself.
 * Pressing the pencil shows the editor over the name label, and Enter, focus loss or a press
 * elsewhere passes through LeaveEditor to Commit. Commit gives the name to the drive's session,
 * refreshes the disk and writes the volume label in one blocking pass, taking its waits from the
 * services' driveWait, then updates the card and the label. Open fills dataRoot from the drive
 * number when it is empty.
 */
#include "detail_view.h"

#include <QCursor>

#include "device_item.h"
#include "password_pages.h"
#include "scsi_pass_through.h"
#include "uikit/builder.h"
#include "uikit/button.h"
#include "uikit/global_manager.h"
#include "uikit/label.h"
#include "uikit/rich_edit.h"
#include "uikit/window.h"
#include "vendor_transport.h"

namespace vaultora {
namespace {

// Waits requested through services_.driveWait between the session taking the name, the disk
// refresh and the label write.
constexpr std::chrono::milliseconds kBeforeRefresh{100};
constexpr std::chrono::milliseconds kBeforeLabel{500};

bool Trimmed(QChar c) {
    // Trims the characters with codes 0 to 29 and the space; a tab is code 9, so it is trimmed as
    // well.
    return c.unicode() <= 29 || c == ' ';
}

}  // namespace

QString CleanDeviceName(const QString& text, const QString& unnamed) {
    int first = 0;
    int last = text.size();
    while (first < last && Trimmed(text[first])) ++first;
    while (last > first && Trimmed(text[last - 1])) --last;
    // Example: "\n\n" ends with first 2 and last 2, giving an empty name, while " Work " gives
    // "Work"; a result equal to unnamed also becomes empty.
    const QString name = text.mid(first, last - first);
    return name == unnamed ? QString() : name;
}

DetailView::DetailView(std::shared_ptr<ItemData> record, const ToolServices& services)
    : record_(std::move(record)), services_(services) {
    // Taken before the form loads; a record with no card leaves the flag expired, and Commit then
    // skips the card.
    if (record_->card) cardAlive_ = record_->card->GetWeakFlag();
    ui::FillBoxFromForm(this, "form/detail.xml");
    if (auto* picture = FindSubControl("img_dev")) picture->SetBkImage(GetDetailPicture(*record_));
    // Both controls must be found before RefreshText, which writes the name into nameLabel_.
    nameLabel_ = FindSubControl("lbl_devname");
    devname_ = FindSubControl("devname");
    RefreshText();
    if (devname_) {
        devname_->AttachAllEvents(
            ToWeakCallback([this](const ui::EventArgs& args) { return OnRename(args); }));
    }
    // A press anywhere else on the page ends the editing, as the focus
    // leaving the editor does.
    AttachBubbledEvent(ui::kEventMouseButtonDown, ToWeakCallback([this](const ui::EventArgs& args) {
                           // A press on the editor itself is ignored; a press anywhere else,
                           // including on the pencil, leaves the editor.
                           if (args.sender != devname_) LeaveEditor(args.sender);
                           return true;
                       }));
}

void DetailView::RefreshText() {
    if (auto* type = Find<ui::Label>("lbl_devtype")) type->SetText(GetModelText(*record_));
    if (auto* name = dynamic_cast<ui::Label*>(nameLabel_)) name->SetText(GetDeviceName(*record_));
}

bool DetailView::OnPrev() {
    ui::Box* stack = GetParentBox();
    if (!stack) return false;
    // Pages above index 0 are removed from the top down; the first page stays and is shown again.
    for (int i = stack->GetCount() - 1; i >= 1; --i) stack->RemoveAt(i);
    if (auto* list = dynamic_cast<SceneView*>(stack->GetItemAt(0))) {
        list->ResetView();
        list->SetFadeVisible(true);
    }
    return false;
}

bool DetailView::OnClick(const ui::EventArgs& args) {
    const QString name = args.sender ? args.sender->GetName() : QString();
    if (name == "btn_devname") {
        auto* editor = dynamic_cast<ui::RichEdit*>(devname_);
        if (!editor || !nameLabel_) return false;
        if (!editor->IsVisible()) {
            nameLabel_->SetVisible(false);
            // The editor opens holding the label's current text.
            editor->SetText(static_cast<ui::Label*>(nameLabel_)->GetText());
            editor->SetVisible(true);
            editor->SetFocus();
        } else {
            CloseEditor();
        }
        return false;
    }
    if (name == "btn_new_pwd" || name == "btn_rm_pwd") {
        SceneView* page = name == "btn_new_pwd" ? NewPasswdResetView(record_, services_)
                                                : NewPasswdClearView(record_, services_);
        ShowNext(page);
        return false;
    }
    if (name == "btn_open") {
        if (record_->dataRoot.empty()) {
            // The looked-up root is stored in the record, so once a root is found it is not looked
            // up again.
            record_->dataRoot = GetDriveLetterOfDisk(record_->driveNumber);
        }
        // No volume found: there is no folder to show.
        if (!record_->dataRoot.empty() && services_.openFolder) {
            services_.openFolder(record_->dataRoot);
        }
        return false;
    }
    return SceneView::OnClick(args);
}

void DetailView::CloseEditor() {
    if (devname_) devname_->SetVisible(false);
    if (nameLabel_) nameLabel_->SetVisible(true);
}

bool DetailView::OnRename(const ui::EventArgs& args) {
    if (args.type == ui::kEventKillFocus || args.type == ui::kEventReturn) {
        ui::Window* window = GetWindow();
        // The control under the cursor is found from the cursor's current position, so a focus
        // loss caused by pressing the pencil is recognised.
        LeaveEditor(window ? window->FindControl(window->mapFromGlobal(QCursor::pos())) : nullptr);
    } else if (args.type == ui::kEventChar && args.wParam == 0x1B) {
        CloseEditor();
    }
    return true;
}

void DetailView::LeaveEditor(const ui::Control* underMouse) {
    if (!devname_ || !devname_->IsVisible()) return;
    // With the mouse on the pencil the editor stays: the pencil's click closes it.
    if (!underMouse || underMouse->GetName() != "btn_devname") CloseEditor();
    // Commit runs even with the mouse on the pencil; the editor then stays visible until the
    // pencil's click closes it.
    Commit();
}

void DetailView::Commit() {
    auto* editor = dynamic_cast<ui::RichEdit*>(devname_);
    // Only a rich-edit editor can be read; any other control commits nothing.
    if (!editor) return;
    const QString name =
        CleanDeviceName(editor->GetText(), ui::GlobalManager::Instance().GetText("STRID_UNTITLED"));
    // The disk is refreshed and the label written only when the session takes the name; the UI
    // thread blocks for both waits, 600 ms requested in all.
    if (record_->session.CommitName(name.toStdU16String())) {
        if (record_->dataRoot.empty()) {
            record_->dataRoot = GetDriveLetterOfDisk(record_->driveNumber);
        }
        services_.driveWait(kBeforeRefresh);
        record_->session.RefreshDisk();
        services_.driveWait(kBeforeLabel);
        SetVolumeLabelAt(record_->dataRoot.string(), name.toStdString());
    }
    // The card's name follows the edit while the card is still alive.
    if (!cardAlive_.expired() && record_->card) {
        record_->name = name.toStdWString();
        if (auto* label = record_->card->Find<ui::Label>("lbl_name")) label->SetText(name);
    }
    // The label shows the record's name through GetDeviceName rather than the edited text
    // directly.
    if (auto* label = dynamic_cast<ui::Label*>(nameLabel_)) label->SetText(GetDeviceName(*record_));
}

}  // namespace vaultora
