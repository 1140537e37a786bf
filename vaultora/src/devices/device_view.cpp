/*
 * Runs the device list: scan results are merged into long-lived records, the carousel keeps one
 * DeviceItem per record, and Next unlocks and opens the current drive. Drive work runs through
 * work_ off the UI thread, and its result returns to DriveOpened on the UI thread, which alone
 * writes the record's other fields. While that work runs, work_ disables Next and Back and
 * HoldCarousel disables the carousel. OpenPage remembers the opened card's weak flag; once a scan
 * retires that card, FillDeviceItem closes the pages above and returns to the list.
 */
#include "devices/device_view.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "bytes/hex.h"
#include "detail/detail_view.h"
#include "device/transport/scsi_pass_through.h"
#include "devices/item_display.h"
#include "password/password_form.h"
#include "password/password_pages.h"
#include "settings/app_registry.h"
#include "settings/text_format.h"
#include "uikit/builder.h"
#include "uikit/global_manager.h"
#include "uikit/label.h"
#include "vaultora/vendor_transport.h"

namespace vaultora {

// Decodes pairs of hex digits from the start of text into out, at most max bytes, and returns how
// many were written. It stops at max, at the first pair holding a non-hex digit, or when fewer
// than two characters remain, so a trailing odd digit is dropped. Example: "a1b2c" with max 8
// writes 0xA1 and 0xB2 and returns 2, since at n = 2 the test 5 < 5 fails.
size_t DecodeHexPrefix(std::string_view text, uint8_t* out, size_t max) {
    size_t n = 0;
    for (; n < max && 2 * n + 1 < text.size(); ++n) {
        const int high = bytes::hexDigit(text[2 * n]);
        const int low = bytes::hexDigit(text[2 * n + 1]);
        if (high < 0 || low < 0) break;
        out[n] = static_cast<uint8_t>(high << 4 | low);
    }
    return n;
}

DeviceView::DeviceView(const ToolServices& services)
    : services_(services),
      runner_(services.driveScan, services.sleep,
              [this](std::optional<ScanResult> result) { OnScanned(std::move(result)); }) {
    ui::FillBoxFromForm(this, "form/devlist.xml");
    nodev_ = FindSubControl("nodev");
    devlist_ = FindSubControl("devlist");
    notice_ = FindSubControl("notice");
    swiper_ = Find<SwiperBox>("swiper");
    // Next and the notice's Back wait while the drive work runs.
    work_.Attach(this, {"btn_prev", "btn_next"});
    if (swiper_) {
        // The carousel's refresh button starts a new scan with an empty progress callback.
        swiper_->GetRefreshButton()->AttachClick(
            ToWeakCallback([this](const ui::EventArgs& args) { return OnRefreshClick(args); }));
    }
}

ui::Task DeviceView::StartScan(ScanProgress progress) {
    return runner_.Start(std::move(progress));
}

bool DeviceView::OnRefreshClick(const ui::EventArgs&) {
    StartScan({});
    return false;
}

std::shared_ptr<ItemData> DeviceView::CurrentDrive() const {
    if (!swiper_) return nullptr;
    // Returns the card at the carousel's current index, or nullptr when there is no swiper or that
    // item is not a DeviceItem.
    auto* card = dynamic_cast<DeviceItem*>(swiper_->GetItemAt(swiper_->GetCurrentIndex()));
    return card ? card->GetItemData() : nullptr;
}

void DeviceView::OnScanned(std::optional<ScanResult> result) {
    // A scan that failed changes no record; the cards follow the list as it is.
    if (result) {
        Merge(std::move(result->drives));
        // The alert is shown once per distinct missing-keys string: the same string on the next
        // scan is not reported again, while a different one is.
        if (!result->missingKeys.empty() && result->missingKeys != keysReported_) {
            keysReported_ = result->missingKeys;
            ui::GlobalManager& kit = ui::GlobalManager::Instance();
            ShowAlert(kit.GetText("STRID_KEYS_ERR"),
                      FormatText(kit.GetText("STRID_KEYS_ERR_MSG"),
                                 {QString::fromStdString(result->missingKeys)}));
        }
    }
    // Also runs after a failed scan, so the cards are reconciled with the records as they stand.
    FillDeviceItem();
}

void DeviceView::Merge(std::vector<std::shared_ptr<ItemData>> found) {
    for (auto listed = records_.begin(); listed != records_.end();) {
        // A number that another drive holds now is a new drive.
        auto same = std::find_if(found.begin(), found.end(), [&](const auto& r) {
            // Both the number and the serial must match. Example: drive number 2 reporting another
            // serial drops the old record and adds the new one as a fresh record.
            return r->driveNumber == (*listed)->driveNumber && r->serial == (*listed)->serial;
        });
        if (same == found.end()) {
            // A drive that is no longer found loses its record here; its card is retired later in
            // FillDeviceItem.
            listed = records_.erase(listed);
            continue;
        }
        // The session value is the drive's shared block, which both sessions map.
        ItemData& record = **listed;
        // The listed record object is kept and updated field by field, so cards and open pages
        // sharing it keep working, and its session is not reassigned.
        record.name = (*same)->name;
        record.model = (*same)->model;
        record.sectorCount = (*same)->sectorCount;
        record.locked = (*same)->locked;
        // Removing the match leaves in found only the drives not yet listed, which the final loop
        // appends.
        found.erase(same);
        ++listed;
    }
    for (auto& record : found) records_.push_back(std::move(record));
}

void DeviceView::FillDeviceItem() {
    if (!swiper_) return;
    for (int i = 0; i < swiper_->GetCount();) {
        auto* card = dynamic_cast<DeviceItem*>(swiper_->GetItemAt(i));
        // Cards are kept by record identity, meaning the same shared pointer, not by equal
        // content.
        const bool listed = card && std::any_of(records_.begin(), records_.end(),
                                                [&](auto& r) { return r == card->GetItemData(); });
        if (listed) {
            ++i;
            continue;
        }
        // Retiring expires the card's weak flag before removal, which is what selection_ watches.
        if (card) card->Retire();
        // i stays unchanged after a removal, because the next card has moved into index i.
        swiper_->RemoveAt(i);
    }
    for (const auto& record : records_) {
        // A record that already has a card only gets its name refreshed, since Merge may have
        // changed it.
        if (record->card) {
            record->card->ShowName();
            continue;
        }
        auto* card = new DeviceItem(record);
        card->ShowRecord();
        // The first card added after an empty list switches the view from "nodev" to the list.
        if (devlist_ && !devlist_->IsVisible()) {
            if (nodev_) nodev_->SetVisible(false);
            devlist_->SetVisible(true);
        }
        swiper_->Add(card);
    }
    // selection_ is expired both when its card was retired and before any page has been opened,
    // and in the latter case this only resets this page. While hold_ is set, nothing is closed.
    if (!hold_ && selection_.expired()) {
        // The drive of the open pages has gone: back to the list.
        if (ui::Box* stack = GetParentBox()) {
            for (int i = stack->GetCount() - 1; i >= 1; --i) stack->RemoveAt(i);
        }
        ResetView();
    }
}

void DeviceView::ResetView() {
    const bool none = records_.empty();
    if (nodev_) nodev_->SetVisible(none);
    if (devlist_) devlist_->SetVisible(!none);
    if (notice_) notice_->SetVisible(false);
    SetVisible(true);
}

void DeviceView::RefreshText() {
    if (!swiper_) return;
    for (int i = 0; i < swiper_->GetCount(); ++i) {
        if (auto* card = dynamic_cast<DeviceItem*>(swiper_->GetItemAt(i))) card->ShowRecord();
    }
}

bool DeviceView::OnClick(const ui::EventArgs& args) {
    const QString name = args.sender ? args.sender->GetName() : QString();
    if (name == "btn_next") return OnNextClick();
    if (name == "btn_prev") {
        // Back only leaves the notice for the list; with the list showing, it does nothing.
        if (notice_ && notice_->IsVisible()) ResetView();
        return false;
    }
    return name == "btn_version" || name == "btn_disclaimer" || name == "btn_usermanual";
}

bool DeviceView::OnNextClick() {
    // Next is ignored while drive work runs.
    if (work_.IsBusy()) return false;
    const int index = swiper_ ? swiper_->GetCurrentIndex() : -1;
    auto* card = index >= 0 ? dynamic_cast<DeviceItem*>(swiper_->GetItemAt(index)) : nullptr;
    if (!card) return false;
    std::shared_ptr<ItemData> record = card->GetItemData();

    // An unencrypted drive takes two presses: the first swaps the list for the notice, and the
    // second, with the notice showing, opens NewPasswdInitView.
    if (!record->encrypted) {
        if (devlist_ && devlist_->IsVisible()) {
            devlist_->SetVisible(false);
            if (notice_) notice_->SetVisible(true);
        } else if (notice_ && notice_->IsVisible()) {
            notice_->SetVisible(false);
            OpenPage(card->GetWeakFlag(), NewPasswdInitView(record, services_));
        }
        return false;
    }

    std::vector<StoredDigest> digests;
    // A drive that is not locked skips the digests, and OpenDrive then only finds the root and
    // writes the label.
    const bool tryDigest = record->locked != 0;
    if (tryDigest) {
        std::string stored = AppRegistry::Instance().GetValue(SerialKey(*record));
        // With nothing stored for this serial, the login page opens and no drive work starts.
        if (stored.empty()) {
            OpenPage(card->GetWeakFlag(), NewLoginView(record, services_));
            return false;
        }
        // One digest, or more, apart by blanks, after a password change the
        // drive did not confirm (KeepUnlockDigests).
        for (size_t at = 0; at < stored.size() && digests.size() < kUnlockDigestsKept;) {
            // Example: "ab  cd" gives ab, then an empty piece at the double blank that is skipped,
            // then cd; the last piece ends at the string's end because find returns npos.
            const size_t end = std::min(stored.find(' ', at), stored.size());
            if (end > at) {
                StoredDigest& d = digests.emplace_back();
                d.length = DecodeHexPrefix(std::string_view(stored).substr(at, end - at),
                                           d.digest.bytes.data(), d.digest.bytes.size());
            }
            at = end + 1;
        }
        // The stored hex text is wiped once decoded, so only the decoded digests travel on.
        OPENSSL_cleanse(stored.data(), stored.size());
    }
    // Unlocking, re-reading the disk and the label are drive work: off the
    // UI thread, which touches the record's other fields alone.
    const std::string knownRoot = record->dataRoot.string();
    // Copies taken on the UI thread; the worker receives only these and the shared record, whose
    // session it uses.
    const std::string name = QString::fromStdWString(record->name).toStdString();
    const int number = record->driveNumber;
    std::weak_ptr<ui::WeakFlag> cardFlag = card->GetWeakFlag();
    // The carousel is held until DriveOpened or its second job ends, and every path through them
    // releases it.
    HoldCarousel(true);
    work_.Run<OpenOutcome>(
        [record, digests, tryDigest, knownRoot, name, number] {
            return OpenDrive(*record, digests, tryDigest, knownRoot, name, number);
        },
        [this, record, cardFlag, digests](OpenOutcome out) {
            DriveOpened(record, cardFlag, digests, out);
        });
    return false;
}

DeviceView::OpenOutcome DeviceView::OpenDrive(ItemData& record,
                                              const std::vector<StoredDigest>& digests,
                                              bool tryDigest, const std::string& knownRoot,
                                              const std::string& name, int number) {
    OpenOutcome out;
    // A drive that is not locked counts as unlocked without trying any digest.
    out.unlocked = !tryDigest;
    if (tryDigest) {
        platform::Status unlocked = platform::Status::failure(ENOENT, "no digest stored");
        // openedWith ends at the index of the last digest tried; after a break it is the one the
        // drive did not refuse.
        for (out.openedWith = 0; out.openedWith < digests.size(); ++out.openedWith) {
            const StoredDigest& d = digests[out.openedWith];
            sealcore::RefusalCount::SamePlug plug;
            unlocked = record.session.Unlock(d.digest.bytes.data(), d.length, &plug);
            // A status lost in transit is passed to refusals as undecided, together with its
            // SamePlug.
            if (sealcore::IsStatusLost(unlocked)) out.refusals.Undecided(std::move(plug));
            // The next one only when the drive has said no to this one.
            if (!sealcore::IsPasswordRefused(unlocked)) break;
            // refused counts the digests the drive refused; DriveOpened compares it to the list's
            // size.
            ++out.refused;
            out.refusals.Refused();
        }
        // With no digest at all, the ENOENT failure remains, so the drive counts as not unlocked.
        out.unlocked = unlocked.ok();
        if (!out.unlocked) {
            TraceRefusal("the stored password does not unlock", number, unlocked);
            return out;
        }
        // The disk is read again only after a successful unlock.
        record.session.RefreshDisk();
    }
    // A known root is kept; otherwise it is looked up by drive number.
    out.dataRoot = knownRoot.empty() ? GetDriveLetterOfDisk(number) : knownRoot;
    // The label follows the drive's name; an unnamed drive's label is cleared.
    sealcore::SetVolumeLabelAt(out.dataRoot, name);
    return out;
}

void DeviceView::DriveOpened(const std::shared_ptr<ItemData>& record,
                             const std::weak_ptr<ui::WeakFlag>& card,
                             const std::vector<StoredDigest>& digests, const OpenOutcome& outcome) {
    // locked becomes 0 or 1 from the outcome, whatever its earlier value.
    record->locked = outcome.unlocked ? 0 : 1;
    // The drive has told which password is in effect: only its digest stays.
    if (outcome.unlocked && digests.size() > 1) {
        // Example: with digests A and B stored and B unlocking at openedWith 1, B alone is stored.
        StoreUnlockDigest(*record, digests[outcome.openedWith].digest, true);
    }
    // A list refused whole would cost the drive as many refusals on every
    // Next, with nothing typed.
    if (!digests.empty() && size_t(outcome.refused) == digests.size()) {
        // Example: two digests that are both refused give refused 2, and the entry is forgotten; a
        // break on a lost status leaves refused below the size and keeps the entry.
        ForgetUnlockDigest(*record);
    }
    // The card left the carousel during the work, so no page opens.
    if (card.expired()) {
        HoldCarousel(false);
        return;
    }
    if (!outcome.unlocked) {
        HoldCarousel(false);
        // The login page receives the refusal counts of this attempt.
        OpenPage(card, NewLoginView(record, services_, outcome.refusals));
        return;
    }
    // An empty dataRoot takes the root OpenDrive found; a known root stays.
    if (record->dataRoot.empty()) record->dataRoot = outcome.dataRoot;
    if (!services_.updateToolOnDrive) {
        HoldCarousel(false);
        OpenPage(card, new DetailView(record, services_));
        return;
    }
    // The tool image may be rewritten whole: not on the UI thread either.
    auto update = services_.updateToolOnDrive;
    work_.Run<bool>(
        [record, update] {
            // The update's result is not used, and any finish of the job leads to the detail page.
            update(record);
            return true;
        },
        [this, record, card](bool) {
            HoldCarousel(false);
            // The card may have been retired during the update, in which case no page opens.
            if (!card.expired()) OpenPage(card, new DetailView(record, services_));
        });
}

void DeviceView::OpenPage(const std::weak_ptr<ui::WeakFlag>& card, SceneView* page) {
    ShowNext(page);
    // Set after ShowNext, tying the open pages to that card for FillDeviceItem's check.
    selection_ = card;
}

void DeviceView::HoldCarousel(bool hold) {
    // Disabled while drive work runs and enabled again on each path that ends it.
    if (swiper_) swiper_->SetEnabled(!hold);
}

}  // namespace vaultora
