/*
 * Runs the change page and the retry page. Each page checks its entries on the UI thread, takes
 * the digests, wipes the boxes, then runs the drive commands through the form's worker and hands
 * an Outcome to Done on the UI thread. The change page has the drive verify the old password
 * before it sets the new one. The retry page sets without the old password, but only when
 * record->rekeyAllowed is set and the drive still reports itself unlocked. The first page sets
 * rekeyAllowed after a confirmed or unconfirmed change, and the retry page depends on that flag.
 */
#include "password/passwd_reset_view.h"

#include <cerrno>

#include "device/wire/bridge_blocks.h"
#include "devices/item_display.h"
#include "password/password_pages.h"
#include "password/result_view.h"
#include "uikit/builder.h"

namespace vaultora {
namespace {

// The text id of a confirmed change's second step. Its empty notice keeps the form's guide line
// and raises no alert.
const ResultTexts kChanged{"STRID_STEP2_RESET", {}};
const char kResultForm[] = "form/pwd_init_result.xml";

// The retry's set: only while the drive is still unlocked.
platform::Status StillOpenThenSet(ItemData& record, const PasswordDigest& digest) {
    {
        // The drive handle lives only in this block, so it is out of scope before SetPassword
        // runs.
        auto drive = record.session.OpenDrive();
        if (!drive) return drive.status;
        sealcore::DriveStatusBlock status{};
        if (platform::Status s = record.session.ReadStatus(drive.value.get(), &status); !s)
            return s;
        // A locked status refuses the set with EACCES, and the set command is never sent.
        if (sealcore::StatusLocked(status)) {
            return platform::Status::failure(EACCES, "the drive is locked again (reconnected)");
        }
    }
    return record.session.SetPassword(digest.bytes.data());
}

}  // namespace

PasswdResetView::PasswdResetView(std::shared_ptr<ItemData> record, const ToolServices& services)
    : record_(std::move(record)), services_(services) {
    ui::FillBoxFromForm(this, "form/pwd_reset.xml");
    if (auto* picture = FindSubControl("img_dev")) picture->SetBkImage(GetModelPicture(*record_));
    // Three rows: 0 is the old password, 1 the new one and 2 its repeat. OnNext reads them by
    // these numbers.
    form_.Attach(this, {"passwd1", "passwd2", "passwd3"});
}

void PasswdResetView::ResetView() {
    form_.ClearError();
    form_.ClearEntries();
    form_.ClearChecks();
    form_.FocusFirstEntry();
}

bool PasswdResetView::OnNext() {
    // A second Next while drive work runs is ignored rather than starting another command.
    if (form_.IsBusy()) return false;
    form_.ClearError();
    if (form_.Text(1).isEmpty() || form_.Text(2).isEmpty()) {
        form_.ShowError("STRID_PASSWD_LENGTH");
        return false;
    }
    if (form_.Text(1) != form_.Text(2)) {
        form_.ShowError("STRID_PASSWD_DISMATCH", {1, 2});
        return false;
    }
    // Digests are taken before the boxes are wiped. The lambdas capture these copies, so the
    // worker never reads the boxes.
    const PasswordDigest old = form_.Digest(0);
    const PasswordDigest digest = form_.Digest(1);
    form_.ClearEntries();
    const bool remember = form_.RememberChecked();
    // This shared_ptr copy keeps the record alive for the worker even if the page goes before the
    // work ends.
    std::shared_ptr<ItemData> record = record_;
    form_.RunDriveWork<Outcome>(
        [record, old, digest] {
            if (platform::Status s = record->session.VerifyPassword(old.bytes.data()); !s) {
                TraceRefusal("the old password is not taken", record->session.PhysicalNumber(), s);
                // Only the drive's refusal is a wrong password to count.
                return sealcore::IsPasswordRefused(s) ? Outcome::kOldRefused : Outcome::kFailed;
            }
            if (platform::Status s = record->session.SetPassword(digest.bytes.data()); !s) {
                TraceRefusal("the password is not changed", record->session.PhysicalNumber(), s);
                // A lost status after the set means the drive may hold the new password, so this
                // is reported as unconfirmed rather than failed.
                return sealcore::IsStatusLost(s) ? Outcome::kUnconfirmed : Outcome::kFailed;
            }
            record->session.RefreshDisk();
            return Outcome::kDone;
        },
        [this, remember, digest](Outcome out) { Done(out, remember, digest); });
    return false;
}

void PasswdResetView::Done(Outcome outcome, bool remember, const PasswordDigest& digest) {
    if (outcome == Outcome::kOldRefused) {
        // RefusedPasswordText counts this refusal. Only the old password's box is framed.
        form_.ShowError(form_.RefusedPasswordText(), {0});
        return;
    }
    if (outcome == Outcome::kFailed) {
        form_.ShowError("STRID_PASSWD_FAILED");
        return;
    }
    // Set for both kDone and kUnconfirmed, so the retry page left beneath the result may set again
    // without the old password.
    record_->rekeyAllowed = true;
    if (outcome == Outcome::kUnconfirmed) {
        // Either password may now open the drive, so the new digest goes in front of what is
        // stored instead of replacing it.
        KeepUnlockDigests(*record_, digest, remember);
        ShowResultAbove(this, record_, services_, kUnconfirmedChange);
        return;
    }
    StoreUnlockDigest(*record_, digest, remember);
    ShowResultAbove(this, record_, services_, kChanged);
}

PasswdResetRetry::PasswdResetRetry(std::shared_ptr<ItemData> record, const ToolServices& services,
                                   const ResultTexts& above)
    : record_(std::move(record)), services_(services), above_(above) {
    ui::FillBoxFromForm(this, "form/pwd_reset_retry.xml");
    if (auto* picture = FindSubControl("img_dev")) picture->SetBkImage(GetModelPicture(*record_));
    // Two rows, the new password and its repeat. This page has no old password.
    form_.Attach(this, {"passwd1", "passwd2"});
}

void PasswdResetRetry::ResetView() {
    form_.ClearError();
    form_.ClearEntries();
    form_.ClearChecks();
    form_.FocusFirstEntry();
}

bool PasswdResetRetry::OnPrev() {
    // A confirmed set, whichever page made it, reads as a change here.
    ShowNext(new ResultView(kResultForm, above_.notice.isEmpty() ? kChanged : above_));
    return false;
}

bool PasswdResetRetry::OnNext() {
    if (form_.IsBusy()) return false;
    form_.ClearError();
    if (form_.Text(0).isEmpty() || form_.Text(1).isEmpty()) {
        form_.ShowError("STRID_PASSWD_LENGTH", {0, 1});
        return false;
    }
    if (form_.Text(0) != form_.Text(1)) {
        form_.ShowError("STRID_PASSWD_DISMATCH", {0, 1});
        return false;
    }
    // Setting a password without the old one is for the drive whose
    // password this run has just set, while it is still open: a drive
    // reconnected since is locked and keeps its password.
    if (!record_->rekeyAllowed) {
        // The record was not marked by a set or change in this run, so nothing goes to the drive.
        form_.ShowError("STRID_PASSWD_FAILED");
        return false;
    }
    const PasswordDigest digest = form_.Digest(0);
    form_.ClearEntries();
    const bool remember = form_.RememberChecked();
    std::shared_ptr<ItemData> record = record_;
    form_.RunDriveWork<Outcome>(
        [record, digest] {
            // The status check and the set both run on the worker, one after the other, so the
            // unlocked state is read just before the set.
            const platform::Status set = StillOpenThenSet(*record, digest);
            if (!set) {
                TraceRefusal("the password is not set again", record->session.PhysicalNumber(),
                             set);
                return sealcore::IsStatusLost(set) ? Outcome::kUnconfirmed : Outcome::kFailed;
            }
            record->session.RefreshDisk();
            return Outcome::kDone;
        },
        [this, remember, digest](Outcome out) { Done(out, remember, digest); });
    return false;
}

void PasswdResetRetry::Done(Outcome outcome, bool remember, const PasswordDigest& digest) {
    if (outcome == Outcome::kFailed) {
        form_.ShowError("STRID_PASSWD_FAILED");
        return;
    }
    if (outcome == Outcome::kUnconfirmed) {
        KeepUnlockDigests(*record_, digest, remember);
        // above_ is updated so that Back on this page later, through OnPrev, shows the result just
        // reached.
        above_ = kUnconfirmedChange;
    } else {
        StoreUnlockDigest(*record_, digest, remember);
        above_ = kChanged;
    }
    // This page stays hidden beneath the new result page, so its Reset Password button comes back
    // here.
    ShowResultNext(this, kResultForm, above_);
}

}  // namespace vaultora
