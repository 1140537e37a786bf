/*
 * Implements the shared form. Attach finds the page's boxes, eyes and info controls by name and
 * binds their events to the page; the pages then drive it through the error row, the entry wipes
 * and RunDriveWork. PasswordDigest and the store functions cleanse each temporary UTF-8 or hex
 * copy of password material with OPENSSL_cleanse once it is used. Remembered unlock digests live
 * in AppRegistry under the drive's serial key, as hex words separated by blanks.
 */
#include "password/password_form.h"

#include <openssl/crypto.h>

#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <iterator>
#include <string_view>

#include "bytes/hex.h"
#include "device/wire/md5_digest.h"
#include "devices/item_display.h"
#include "settings/app_registry.h"
#include "uikit/label.h"

namespace vaultora {
namespace {

const char kNormalFrame[] = "passwd_border_info";
const char kErrorFrame[] = "err_border_border";
// Refusals before the error text points to the forgotten-password path.
constexpr int kHintAfter = 4;

// What starts drive work of its own, or leaves the page, while work runs.
const char* const kButtons[] = {"btn_prev", "btn_next", "btn_forgot", "btn_devname", "devname"};

// Tab goes down the boxes, as the form has them, to the page's buttons; the
// eyes, which show a password to whoever looks, come only after them. A box
// keeps its place before its editor, as Tab looks for the box there.
void PutEyesLast(QWidget* page, const std::vector<ui::CheckBox*>& eyes) {
    // last ends as the final Tab stop in the page's focus chain that lies inside the page and is
    // not an eye.
    QWidget* last = nullptr;
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        const bool eye = std::find(eyes.begin(), eyes.end(), w) != eyes.end();
        if (!eye && page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus)) last = w;
    }
    // Each eye is chained after the previous one, starting after that stop, so the eyes keep their
    // row order at the end. With no such stop, nothing moves.
    for (ui::CheckBox* eye : eyes) {
        if (!eye || !last) continue;
        QWidget::setTabOrder(last, eye);
        last = eye;
    }
}

}  // namespace

PasswordDigest::PasswordDigest(const QString& password) {
    QByteArray utf8 = password.toUtf8();
    sealcore::Md5Digest::DigestOf(utf8.constData(), size_t(utf8.size()), bytes.data(),
                                  bytes.size());
    // Only the UTF-8 copy is wiped here; the QString passed in is left to the caller.
    OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
}

PasswordDigest::~PasswordDigest() {
    // Every copy made by the defaulted copy operations is a PasswordDigest too, so each one wipes
    // its own bytes.
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

void StoreUnlockDigest(const ItemData& record, const PasswordDigest& digest, bool remember) {
    // Without remember, the whole stored entry goes, including any digests kept by
    // KeepUnlockDigests.
    if (!remember) {
        ForgetUnlockDigest(record);
        return;
    }
    std::string hex = bytes::hexOf(digest.bytes.data(), digest.bytes.size());
    AppRegistry::Instance().SetValue(SerialKey(record), hex);
    OPENSSL_cleanse(hex.data(), hex.size());
}

void ForgetUnlockDigest(const ItemData& record) {
    AppRegistry::Instance().SetValue(SerialKey(record), std::nullopt);
}

void KeepUnlockDigests(const ItemData& record, const PasswordDigest& digest, bool remember) {
    // Without remember, nothing changes: what is stored stays, so an earlier remembered password
    // may still unlock.
    if (!remember) return;
    AppRegistry& store = AppRegistry::Instance();
    std::string stored = store.GetValue(SerialKey(record));
    std::string kept = bytes::hexOf(digest.bytes.data(), digest.bytes.size());
    const size_t newLength = kept.size();
    kept.reserve(newLength + 1 + stored.size());  // no copies left behind by growing
    // words counts the new digest already, so at most kUnlockDigestsKept - 1 stored words follow
    // it. For example, stored "a b c" with new "d" gives "d a b".
    size_t words = 1;
    for (size_t at = 0; at < stored.size() && words < kUnlockDigestsKept;) {
        // find returns npos after the last word; min turns that into the string's end, and at =
        // end + 1 then ends the loop.
        const size_t end = std::min(stored.find(' ', at), stored.size());
        const std::string_view word(stored.data() + at, end - at);
        // Empty words from doubled blanks are skipped, and a stored copy of the new digest is
        // dropped, so it appears once, in front.
        if (!word.empty() && word != std::string_view(kept.data(), newLength)) {
            kept += ' ';
            kept += word;
            ++words;
        }
        at = end + 1;
    }
    store.SetValue(SerialKey(record), kept);
    OPENSSL_cleanse(stored.data(), stored.size());
    OPENSSL_cleanse(kept.data(), kept.size());
}

// edits_ and eyes_ get one entry per name, null where the control is missing, so a row number
// indexes both.
void PasswordForm::Attach(SceneView* page, std::vector<QString> edits) {
    page_ = page;
    work_.Attach(page, std::vector<QString>(std::begin(kButtons), std::end(kButtons)));
    auto enter = page->ToWeakCallback([this](const ui::EventArgs& args) { return OnReturn(args); });
    for (const QString& name : edits) {
        auto* edit = page->Find<ui::RichEdit>(name);
        edits_.push_back(edit);
        if (edit) edit->AttachEvent(ui::kEventReturn, enter);
        auto* eye = page->Find<ui::CheckBox>("cbx_" + name);
        eyes_.push_back(eye);
        if (!eye) continue;
        auto show = page->ToWeakCallback(
            [this](const ui::EventArgs& args) { return OnShowPassword(args); });
        eye->AttachSelect(show);
        // Select and unselect share one handler, which reads the eye's state to decide.
        eye->AttachUnSelect(show);
    }
    // Called after every eye is collected, since PutEyesLast moves them all.
    PutEyesLast(page, eyes_);
    unlock_ = page->Find<ui::CheckBox>("cbx_unlock");
    tip_ = page->FindSubControl("lbl_tip");
    info_ = page->Find<ui::Label>("lbl_info");
    infoIcon_ = page->FindSubControl("img_info");
    tooltip_ = page->FindSubControl("tooltip");
    auto hover =
        page->ToWeakCallback([this](const ui::EventArgs& args) { return OnInfoHover(args); });
    if (infoIcon_) {
        infoIcon_->AttachEvent(ui::kEventMouseHover, hover);
        infoIcon_->AttachEvent(ui::kEventMouseLeave, hover);
    }
    if (tooltip_) tooltip_->AttachEvent(ui::kEventMouseLeave, hover);
    RefreshUnlockText();
}

void PasswordForm::FocusFirstEntry() {
    // The QPointer lets the queued call check that the box still exists, since the box may go
    // before the call runs.
    QPointer<ui::RichEdit> first = Edit(0);
    if (!first) return;
    // A page that comes back is reset before it is shown again.
    QTimer::singleShot(0, first, [first] {
        if (first && first->isVisible() && first->IsEnabled()) first->SetFocus();
    });
}

QString PasswordForm::Text(size_t row) const {
    ui::RichEdit* edit = Edit(row);
    // A missing row gives an empty QString, which the pages treat as an empty entry.
    return edit ? edit->GetText() : QString();
}

void PasswordForm::ClearError() {
    if (tip_) tip_->SetFadeVisible(true);
    if (info_ && info_->GetParentControl()) info_->GetParentControl()->SetFadeVisible(false);
    for (ui::RichEdit* edit : edits_) {
        if (edit) edit->SetBorderColor(kNormalFrame);
    }
}

void PasswordForm::ShowError(const QString& textId, const std::vector<size_t>& framed) {
    if (tip_) tip_->SetFadeVisible(false);
    if (info_) {
        info_->SetTextId(textId);
        if (info_->GetParentControl()) info_->GetParentControl()->SetFadeVisible(true);
    }
    for (size_t row : framed) {
        if (ui::RichEdit* edit = Edit(row)) edit->SetBorderColor(kErrorFrame);
    }
}

void PasswordForm::ClearChecks() {
    for (ui::CheckBox* eye : eyes_) {
        // The true argument sends the select events, so each eye's box is masked again through
        // OnShowPassword.
        if (eye) eye->Selected(false, true);
    }
    if (unlock_) unlock_->Selected(false, true);
}

void PasswordForm::ClearEntries() {
    for (ui::RichEdit* edit : edits_) {
        if (edit) edit->ClearSecret();
    }
}

void PasswordForm::RefreshUnlockText() {
    if (unlock_) unlock_->SetText(GetUserUnlockText());
}

QString PasswordForm::RefusedPasswordText() {
    // Counts on every call, so calling it twice for one refusal counts two.
    refusals_.Refused();
    return RefusalText();
}

QString PasswordForm::RefusalText() const {
    // The threshold is a count above kHintAfter (4). Refusals 1 to 4 give STRID_PASSWD_ERROR; the
    // fifth and later give the forgotten-password hint.
    return refusals_.Count() > kHintAfter ? "STRID_PASSWD_MORE_RETRY" : "STRID_PASSWD_ERROR";
}

bool PasswordForm::OnShowPassword(const ui::EventArgs& args) {
    for (size_t row = 0; row < eyes_.size(); ++row) {
        // Only the eye that sent the event switches its own row's box; a selected eye shows plain
        // text.
        if (eyes_[row] && args.sender == eyes_[row] && edits_[row]) {
            edits_[row]->SetPassword(!eyes_[row]->IsSelected());
        }
    }
    return false;
}

bool PasswordForm::OnInfoHover(const ui::EventArgs& args) {
    if (!tooltip_ || !infoIcon_) return false;
    if (args.sender == infoIcon_ && args.type == ui::kEventMouseLeave) {
        SceneView::TooltipIconLeft(tooltip_);
    } else if (args.sender == infoIcon_) {
        // The tooltip is placed only when hidden, so repeated hover events leave an open tooltip
        // as it is.
        if (!tooltip_->IsVisible()) page_->ShowTooltipBeside(tooltip_, infoIcon_);
    } else if (args.sender == tooltip_) {
        tooltip_->SetFadeVisible(false);
    }
    return false;
}

bool PasswordForm::OnReturn(const ui::EventArgs&) {
    ui::Control* next = page_ ? page_->FindSubControl("btn_next") : nullptr;
    // While drive work has the buttons disabled, this check makes Enter do nothing.
    if (next && next->isVisible() && next->IsEnabled()) next->FireEvent(ui::kEventClick);
    // Nothing behind the box (the set page's name editor) takes it as its own.
    return false;
}

}  // namespace vaultora
