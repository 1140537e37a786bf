/*
 * Checks the typed password with the drive on a worker, then removes the protection, and folds the
 * answers into four outcomes for Done on the UI thread. A refusal shows the form's
 * refused-password text, and any other failure a generic message, both in the page and in an
 * alert. Done and unconfirmed both clear rekeyAllowed and open the result page; only done forgets
 * the stored unlock digest.
 */
#include "password/passwd_clear_view.h"

#include "devices/item_display.h"
#include "password/password_pages.h"
#include "uikit/builder.h"

namespace vaultora {
namespace {

const char kResultForm[] = "form/pwd_clear_result.xml";

}  // namespace

PasswdClearView::PasswdClearView(std::shared_ptr<ItemData> record, const ToolServices&)
    : record_(std::move(record)) {
    ui::FillBoxFromForm(this, "form/pwd_clear.xml");
    if (auto* picture = FindSubControl("img_dev")) picture->SetBkImage(GetModelPicture(*record_));
    form_.Attach(this, {"passwd"});
}

void PasswdClearView::ShowError(const QString& textId) {
    form_.ShowError(textId, {0});
    ShowAlertById("STRID_CLEAR_ERR", textId);
}

bool PasswdClearView::OnNext() {
    if (form_.IsBusy()) return false;
    ClearError();
    // Taken before the entries are cleared; the worker captures only this copy and the shared
    // record.
    const PasswordDigest digest = form_.Digest(0);
    form_.ClearEntries();
    std::shared_ptr<ItemData> record = record_;
    form_.RunDriveWork<Outcome>(
        [record, digest] {
            if (platform::Status s = record->session.VerifyPassword(digest.bytes.data()); !s) {
                TraceRefusal("the password is not taken", record->session.PhysicalNumber(), s);
                // Only the drive's refusal is a wrong password to count.
                return sealcore::IsPasswordRefused(s) ? Outcome::kRefused : Outcome::kFailed;
            }
            if (platform::Status s = record->session.RemoveProtection(); !s) {
                TraceRefusal("the password is not removed", record->session.PhysicalNumber(), s);
                // A lost status after the removal was sent means the drive may have applied it, so
                // this is not reported as a failure.
                return sealcore::IsStatusLost(s) ? Outcome::kUnconfirmed : Outcome::kFailed;
            }
            return Outcome::kDone;
        },
        [this](Outcome out) { Done(out); });
    return false;
}

void PasswdClearView::Done(Outcome outcome) {
    if (outcome == Outcome::kRefused) {
        ShowError(form_.RefusedPasswordText());
        return;
    }
    if (outcome == Outcome::kFailed) {
        ShowError("STRID_CLEAR_ERR_MSG");
        return;
    }
    // Reached for both kDone and kUnconfirmed, so rekeying is off even when the removal is
    // uncertain.
    record_->rekeyAllowed = false;
    if (outcome == Outcome::kUnconfirmed) {
        // The password may still be there, and the digest still open it.
        ShowResultNext(this, kResultForm, kUnconfirmedRemoval);
        return;
    }
    // The digest would open nothing now; it is not kept.
    ForgetUnlockDigest(*record_);
    ShowResultNext(this, kResultForm, {"STRID_STEP2_CLEAR", {}});
}

}  // namespace vaultora
