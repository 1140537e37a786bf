/*
 * Edits a drive's name in place over its label and commits it to the drive and its volume label on
 * the page's DriveWork. Attach must run before the other calls, because it finds the editor and
 * label and binds the editor's events and a page-wide mouse-down handler. Leaving the editor by
 * Enter, focus loss or a press elsewhere goes through LeaveEditor, which closes it and starts
 * Commit; the worker's result returns to Committed on the UI thread. pencilCommitted_ links a
 * press on the pencil that committed the name to the click that follows it, so that click does not
 * reopen the editor.
 */
#include "detail/name_editor.h"

#include <QCursor>
#include <utility>

#include "device/transport/scsi_pass_through.h"
#include "devices/device_item.h"
#include "devices/item_display.h"
#include "uikit/global_manager.h"
#include "uikit/label.h"
#include "uikit/rich_edit.h"
#include "uikit/window.h"
#include "vaultora/vendor_transport.h"

namespace vaultora {
namespace {

// Pauses taken on the worker between the drive taking the name, the disk refresh and the label
// write.
constexpr std::chrono::milliseconds kBeforeRefresh{100};
constexpr std::chrono::milliseconds kBeforeLabel{500};

// True for codes 0 to 29 and for the space, so a tab (code 9) or a newline (code 10) is trimmed
// too.
bool Trimmed(QChar c) {
    return c.unicode() <= 29 || c == ' ';
}

}  // namespace

QString CleanDeviceName(const QString& text, const QString& unnamed) {
    int first = 0;
    int last = text.size();
    while (first < last && Trimmed(text[first])) ++first;
    while (last > first && Trimmed(text[last - 1])) --last;
    // Example: for "  Disk\t " (size 8), first ends at 2 and last at 6, giving "Disk"; text made
    // only of blanks gives an empty name.
    const QString name = text.mid(first, last - first);
    return name == unnamed ? QString() : name;
}

NameEditor::NameEditor(std::shared_ptr<ItemData> record, platform::Sleeper driveWait)
    : record_(std::move(record)), driveWait_(driveWait ? std::move(driveWait) : RealSleep) {}

void NameEditor::Attach(ui::Box* page, DriveWork* work) {
    page_ = page;
    work_ = work;
    // A record without a card leaves cardAlive_ empty and therefore expired, and Committed then
    // leaves the card's name alone.
    if (record_->card) cardAlive_ = record_->card->GetWeakFlag();
    nameLabel_ = page->FindSubControl("lbl_devname");
    devname_ = page->FindSubControl("devname");
    if (devname_) {
        devname_->AttachAllEvents(
            page->ToWeakCallback([this](const ui::EventArgs& args) { return OnRename(args); }));
    }
    // A press anywhere else on the page ends the editing, as the focus
    // leaving the editor does.
    page->AttachBubbledEvent(ui::kEventMouseButtonDown,
                             page->ToWeakCallback([this](const ui::EventArgs& args) {
                                 // Cleared on every press, so only the press just handled can mark
                                 // the pencil click that follows it as already used.
                                 pencilCommitted_ = false;
                                 if (args.sender != devname_) LeaveEditor(args.sender);
                                 return true;
                             }));
}

void NameEditor::ShowName() {
    if (auto* label = dynamic_cast<ui::Label*>(nameLabel_)) label->SetText(GetDeviceName(*record_));
}

void NameEditor::Toggle() {
    auto* editor = dynamic_cast<ui::RichEdit*>(devname_);
    if (!editor || !nameLabel_) return;
    // The press that committed the name has closed the editor already.
    if (std::exchange(pencilCommitted_, false)) return;
    if (!editor->IsVisible()) {
        nameLabel_->SetVisible(false);
        // The editor starts from the label's shown text, not from the record.
        editor->SetText(static_cast<ui::Label*>(nameLabel_)->GetText());
        editor->SetVisible(true);
        editor->SetFocus();
    } else {
        CloseEditor();
    }
}

void NameEditor::CloseEditor() {
    if (devname_) devname_->SetVisible(false);
    if (nameLabel_) nameLabel_->SetVisible(true);
}

bool NameEditor::OnRename(const ui::EventArgs& args) {
    if (args.type == ui::kEventKillFocus || args.type == ui::kEventReturn) {
        ui::Window* window = page_ ? page_->GetWindow() : nullptr;
        // The control under the cursor is found from its current position, so a focus loss caused
        // by pressing the pencil can be told apart from any other.
        LeaveEditor(window ? window->FindControl(window->mapFromGlobal(QCursor::pos())) : nullptr);
    } else if (args.type == ui::kEventChar && args.wParam == 0x1B) {
        CloseEditor();
    }
    return true;
}

void NameEditor::LeaveEditor(const ui::Control* underMouse) {
    // Returns at once when the editor is already closed, so a second leave event for the same edit
    // commits nothing.
    if (!devname_ || !devname_->IsVisible()) return;
    // With the mouse on the pencil the editor stays: the pencil's click closes it.
    const bool onPencil = underMouse && underMouse->GetName() == "btn_devname";
    if (!onPencil) CloseEditor();
    // Unless the commit's drive work has disabled the pencil: then it closes now,
    // and a click that still reaches the pencil afterwards leaves it closed.
    if (Commit() && onPencil) {
        CloseEditor();
        pencilCommitted_ = true;
    }
}

bool NameEditor::Commit() {
    auto* editor = dynamic_cast<ui::RichEdit*>(devname_);
    // Nothing starts while another drive job runs, and LeaveEditor then treats the commit as not
    // started.
    if (!editor || !work_ || work_->IsBusy()) return false;
    const QString name =
        CleanDeviceName(editor->GetText(), ui::GlobalManager::Instance().GetText("STRID_UNTITLED"));
    // The worker gets copies; the record's own fields change on the UI thread only.
    std::shared_ptr<ItemData> record = record_;
    const std::filesystem::path knownRoot = record_->dataRoot;
    const int driveNumber = record_->driveNumber;
    platform::Sleeper wait = driveWait_;
    work_->Run<std::filesystem::path>(
        [record, knownRoot, driveNumber, wait, name]() -> std::filesystem::path {
            // On refusal the worker returns the known root, which may be empty, and skips the
            // refresh and the label.
            if (platform::Status s = record->session.CommitName(name.toStdU16String()); !s) {
                TraceRefusal("the name is not given", driveNumber, s);
                return knownRoot;
            }
            std::filesystem::path root = knownRoot;
            // An unknown root is looked up by drive number only after the drive has taken the
            // name.
            if (root.empty()) root = GetDriveLetterOfDisk(driveNumber);
            wait(kBeforeRefresh);
            record->session.RefreshDisk();
            wait(kBeforeLabel);
            sealcore::SetVolumeLabelAt(root.string(), name.toStdString());
            return root;
        },
        [this, name](std::filesystem::path root) { Committed(name, root); });
    return true;
}

void NameEditor::Committed(const QString& name, const std::filesystem::path& dataRoot) {
    // Only an empty dataRoot is filled, so a root the page learned in the meantime is kept.
    if (record_->dataRoot.empty()) record_->dataRoot = dataRoot;
    // The card's text changes only while that card is still alive, as its weak flag shows.
    if (!cardAlive_.expired() && record_->card) {
        record_->name = name.toStdWString();
        if (auto* label = record_->card->Find<ui::Label>("lbl_name")) label->SetText(name);
    }
    ShowName();
}

}  // namespace vaultora
