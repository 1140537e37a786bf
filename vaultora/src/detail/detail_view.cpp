/*
 * Builds the unlocked drive's page from its form and hands the name editing to a NameEditor that
 * shares the page's DriveWork. It routes the page's buttons: the pencil goes to the editor, the
 * password buttons open new pages stacked above, and Open starts a worker job. The DriveWork
 * disables the listed controls while either a rename or an open runs, so both share one busy
 * state, which OpenDataVolume checks before starting. Results come back to the UI thread, which
 * alone writes the record's fields.
 */
#include "detail/detail_view.h"

#include "devices/item_display.h"
#include "password/password_pages.h"
#include "settings/text_format.h"
#include "uikit/builder.h"
#include "uikit/global_manager.h"
#include "uikit/label.h"
#include "vaultora/vendor_transport.h"

namespace vaultora {

DetailView::DetailView(std::shared_ptr<ItemData> record, const ToolServices& services)
    : record_(std::move(record)), services_(services), nameEditor_(record_, services.driveWait) {
    ui::FillBoxFromForm(this, "form/detail.xml");
    if (auto* picture = FindSubControl("img_dev")) picture->SetBkImage(GetDetailPicture(*record_));
    // While a rename runs, nothing else reaches the drive or leaves the page.
    work_.Attach(this,
                 {"btn_prev", "btn_devname", "devname", "btn_new_pwd", "btn_rm_pwd", "btn_open"});
    // Attached after work_, so the editor's commits go through the same runner and share its busy
    // state.
    nameEditor_.Attach(this, &work_);
    RefreshText();
}

void DetailView::RefreshText() {
    if (auto* type = Find<ui::Label>("lbl_devtype")) type->SetText(GetModelText(*record_));
    nameEditor_.ShowName();
}

bool DetailView::OnPrev() {
    ui::Box* stack = GetParentBox();
    if (!stack) return false;
    // Removes pages from the top down to index 1, leaving only the stack's first page; with a
    // single page the loop does nothing.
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
        nameEditor_.Toggle();
        return false;
    }
    if (name == "btn_new_pwd" || name == "btn_rm_pwd") {
        SceneView* page = name == "btn_new_pwd" ? NewPasswdResetView(record_, services_)
                                                : NewPasswdClearView(record_, services_);
        ShowNext(page);
        return false;
    }
    if (name == "btn_open") {
        OpenDataVolume();
        return false;
    }
    return SceneView::OnClick(args);
}

void DetailView::OpenDataVolume() {
    // A press while work runs is dropped, not queued.
    if (!services_.openFolder || work_.IsBusy()) return;
    struct Outcome {
        std::filesystem::path root;
        bool opened = false;
    };
    // Looking the volume up and waiting for the file manager's answer are
    // not for the UI thread; the record itself changes on it alone.
    const std::filesystem::path known = record_->dataRoot;
    const int number = record_->driveNumber;
    auto open = services_.openFolder;
    work_.Run<Outcome>(
        [known, number, open] {
            Outcome out;
            // The volume may have gone, or come back elsewhere, since the page learned it.
            std::error_code ec;
            // The error_code overload keeps a vanished or unreadable path from throwing; such a
            // path counts as not a directory, so the drive number is looked up again.
            out.root = std::filesystem::is_directory(known, ec)
                           ? known
                           : std::filesystem::path(GetDriveLetterOfDisk(number));
            out.opened = !out.root.empty() && open(out.root);
            return out;
        },
        [this](Outcome out) {
            // The record keeps the root that was found even when the file manager could not open
            // it, so the next press starts from that root.
            if (!out.root.empty()) record_->dataRoot = out.root;
            if (out.root.empty()) {
                ShowAlertById("STRID_OPEN_ERR", "STRID_OPEN_NO_VOLUME");
            } else if (!out.opened) {
                ui::GlobalManager& kit = ui::GlobalManager::Instance();
                ShowAlert(kit.GetText("STRID_OPEN_ERR"),
                          FormatText(kit.GetText("STRID_OPEN_NO_HANDLER"),
                                     {QString::fromStdString(out.root.string())}));
            }
        });
}

}  // namespace vaultora
