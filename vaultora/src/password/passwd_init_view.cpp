/*
 * The set-password page for a drive without a password: it has the in-place name editor and two
 * password entries that must be non-empty and equal. A worker first presets the tool image when
 * that service exists, then sets the password. Done, on the UI thread, reports a failed image
 * write without stopping and stops only when the set failed. Otherwise it stores the digest,
 * allows rekeying and shows the result page above this one, with the unconfirmed text when the
 * drive's status was lost.
 */
#include "password/passwd_init_view.h"

#include "devices/item_display.h"
#include "password/password_pages.h"
#include "uikit/builder.h"
#include "uikit/label.h"

namespace vaultora {

PasswdInitView::PasswdInitView(std::shared_ptr<ItemData> record, const ToolServices& services)
    : record_(std::move(record)), services_(services), nameEditor_(record_, services.driveWait) {
    ui::FillBoxFromForm(this, "form/pwd_init.xml");
    if (auto* picture = FindSubControl("img_dev")) picture->SetBkImage(GetModelPicture(*record_));
    if (auto* name = Find<ui::Label>("lbl_devname")) {
        name->SetSingleLine(true);
        name->SetEndEllipsis(false);
        name->SetTextAlign(Qt::AlignLeft | Qt::AlignVCenter);
    }
    nameEditor_.Attach(this, form_.Work());
    // Enter in the name editor has been handled by the editor already;
    // Enter in a password box stops at the box (it confirms the page).
    AttachBubbledEvent(ui::kEventReturn, ToWeakCallback([this](const ui::EventArgs& args) {
                           if (args.sender == FindSubControl("devname")) return true;
                           return OnRename(args);
                       }));
    form_.Attach(this, {"passwd1", "passwd2"});
    RefreshText();
}

void PasswdInitView::ResetView() {
    form_.ClearError();
    form_.ClearChecks();
    form_.FocusFirstEntry();
}

void PasswdInitView::RefreshText() {
    if (auto* type = Find<ui::Label>("lbl_devtype")) type->SetText(GetModelText(*record_));
    nameEditor_.ShowName();
    form_.RefreshUnlockText();
}

bool PasswdInitView::OnClick(const ui::EventArgs& args) {
    if (args.sender && args.sender->GetName() == "btn_devname") nameEditor_.Toggle();
    return SceneView::OnClick(args);
}

bool PasswdInitView::OnNext() {
    if (form_.IsBusy()) return false;
    form_.ClearError();
    // An empty entry marks both entries with the length message; the match is checked only
    // afterwards, so an empty pair never reports a mismatch.
    if (form_.Text(1).isEmpty() || form_.Text(0).isEmpty()) {
        form_.ShowError("STRID_PASSWD_LENGTH", {0, 1});
        return false;
    }
    if (form_.Text(0) != form_.Text(1)) {
        form_.ShowError("STRID_PASSWD_DISMATCH", {0, 1});
        return false;
    }
    const PasswordDigest digest = form_.Digest(0);
    form_.ClearEntries();
    const bool remember = form_.RememberChecked();
    std::shared_ptr<ItemData> record = record_;
    // Copied out of services_ so the worker lambda holds no reference to the page.
    auto preset = services_.presetToolImage;
    form_.RunDriveWork<Outcome>(
        [record, preset, digest] {
            Outcome out;
            // No preset service counts as a successful write, and the password is set whatever the
            // write's result.
            out.imageWritten = !preset || preset(record);
            const platform::Status set = record->session.SetPassword(digest.bytes.data());
            if (!set) TraceRefusal("no password set", record->session.PhysicalNumber(), set);
            // For example, a status that fails because the drive's answer was lost gives
            // kUnconfirmed, a refusal gives kFailed, and success gives kDone.
            out.set = set                           ? Outcome::Set::kDone
                      : sealcore::IsStatusLost(set) ? Outcome::Set::kUnconfirmed
                                                    : Outcome::Set::kFailed;
            return out;
        },
        [this, remember, digest](Outcome out) { Done(out, remember, digest); });
    return false;
}

void PasswdInitView::Done(const Outcome& outcome, bool remember, const PasswordDigest& digest) {
    // Shown without returning; if the set also failed, the password error follows it.
    if (!outcome.imageWritten) form_.ShowError("STRID_PRESET_ISO");
    if (outcome.set == Outcome::Set::kFailed) {
        form_.ShowError("STRID_PASSWD_FAILED");
        return;
    }
    // The drive had no password: the new digest is the only one that can be
    // needed, whether the set was made or not.
    StoreUnlockDigest(*record_, digest, remember);
    // True here, unlike the clear page, which turns it off after removing a password.
    record_->rekeyAllowed = true;
    if (outcome.set == Outcome::Set::kUnconfirmed) {
        ShowResultAbove(this, record_, services_, kUnconfirmedSet);
    } else {
        ShowResultAbove(this, record_, services_, {"STRID_STEP2_INIT", {}});
    }
}

}  // namespace vaultora
