#include "password/login_view.h"

#include "detail/detail_view.h"
#include "device/transport/scsi_pass_through.h"
#include "devices/item_display.h"
#include "password/password_pages.h"
#include "uikit/builder.h"
#include "uikit/label.h"
#include "vaultora/vendor_transport.h"

namespace vaultora {
namespace {

// The system's volume comes up after the drive has been re-read.
constexpr std::chrono::milliseconds kBeforeLabel{500};

}  // namespace

LoginView::LoginView(std::shared_ptr<ItemData> record, const ToolServices& services,
                     sealcore::RefusalCount before)
    : record_(std::move(record)), services_(services) {
    ui::FillBoxFromForm(this, "form/login.xml");
    if (auto* picture = FindSubControl("img_dev")) picture->SetBkImage(GetModelPicture(*record_));
    form_.Attach(this, {"passwd"});
    form_.CountFrom(std::move(before));
    RefreshText();
}

void LoginView::ResetView() {
    form_.ClearError();
    form_.ClearChecks();
    form_.FocusFirstEntry();
}

void LoginView::RefreshText() {
    if (auto* name = Find<ui::Label>("lbl_devname")) name->SetText(GetDeviceName(*record_));
    form_.RefreshUnlockText();
}

bool LoginView::OnClick(const ui::EventArgs& args) {
    if (args.sender && args.sender->GetName() == "btn_forgot") {
        ShowNext(NewFormatView(record_, services_));
    }
    return SceneView::OnClick(args);
}

bool LoginView::OnNext() {
    if (form_.IsBusy()) return false;
    form_.ClearError();
    const PasswordDigest digest = form_.Digest(0);
    form_.ClearEntries();
    const bool remember = form_.RememberChecked();
    // The drive work runs on a worker; it reads only copies and the session.
    std::shared_ptr<ItemData> record = record_;
    const std::string knownRoot = record_->dataRoot.string();
    const std::string name = QString::fromStdWString(record_->name).toStdString();
    const int number = record_->driveNumber;
    platform::Sleeper wait =
        services_.driveWait ? services_.driveWait : platform::Sleeper(RealSleep);
    sealcore::RefusalCount refusals = form_.Refusals();
    form_.RunDriveWork<Outcome>(
        [record, digest, knownRoot, name, number, wait, refusals] {
            Outcome out;
            out.refusals = refusals;
            sealcore::RefusalCount::SamePlug plug;
            const platform::Status unlocked =
                record->session.Unlock(digest.bytes.data(), digest.bytes.size(), &plug);
            out.unlocked = unlocked.ok();
            out.refused = sealcore::IsPasswordRefused(unlocked);
            // Counted here: deciding an earlier unlock asks the drive.
            if (out.refused) out.refusals.Refused();
            if (sealcore::IsStatusLost(unlocked)) out.refusals.Undecided(std::move(plug));
            if (!out.unlocked) {
                TraceRefusal("not unlocked", number, unlocked);
                return out;
            }
            record->session.RefreshDisk();
            wait(kBeforeLabel);
            out.dataRoot = knownRoot.empty() ? GetDriveLetterOfDisk(number) : knownRoot;
            // Without a volume the label has nowhere to go; that is no failure.
            sealcore::SetVolumeLabelAt(out.dataRoot, name);
            return out;
        },
        [this, remember, digest](Outcome out) { Unlocked(out, remember, digest); });
    return false;
}

void LoginView::Unlocked(const Outcome& outcome, bool remember, const PasswordDigest& digest) {
    form_.CountFrom(outcome.refusals);
    if (!outcome.refused && !outcome.unlocked) {
        // The drive did not answer: no wrong password to count, and no hint
        // towards the format that would erase it.
        form_.ShowError("STRID_OPEN_ERR");
        return;
    }
    if (!outcome.unlocked) {
        form_.ShowError(form_.RefusalText(), {0});
        return;
    }
    StoreUnlockDigest(*record_, digest, remember);
    record_->locked = 0;
    if (record_->dataRoot.empty()) record_->dataRoot = outcome.dataRoot;
    if (!services_.updateToolOnDrive) {
        OpenDetail();
        return;
    }
    // The tool image may be rewritten whole: not on the UI thread either.
    std::shared_ptr<ItemData> record = record_;
    auto update = services_.updateToolOnDrive;
    form_.RunDriveWork<bool>(
        [record, update] {
            update(record);
            return true;
        },
        [this](bool) { OpenDetail(); });
}

void LoginView::OpenDetail() {
    ShowNext(new DetailView(record_, services_));
}

}  // namespace vaultora
