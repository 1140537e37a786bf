// What the unlock and password pages share: masked entries with their eyes,
// the hint and the error row, the automatic-unlock box with its tooltip, the
// stored digest, and drive work that runs off the UI thread while the
// page's buttons wait.
#pragma once

#include <QPointer>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "device/bridge/refusal_count.h"
#include "uikit/checkbox.h"
#include "uikit/rich_edit.h"
#include "vaultora/item_data.h"
#include "window/drive_work.h"
#include "window/scene_view.h"

namespace vaultora {

// The MD5 digest of a password's UTF-8 bytes; wiped when it goes.
struct PasswordDigest {
    PasswordDigest() = default;
    explicit PasswordDigest(const QString& password);
    PasswordDigest(const PasswordDigest& other) = default;
    PasswordDigest& operator=(const PasswordDigest& other) = default;
    ~PasswordDigest();

    std::array<uint8_t, kDigestSize> bytes{};
};

// The digest that unlocks the drive by itself on this computer: stored under
// the drive's serial when remember is set, else removed.
void StoreUnlockDigest(const ItemData& record, const PasswordDigest& digest, bool remember);
void ForgetUnlockDigest(const ItemData& record);
// After a set or change the drive did not confirm, either password may open
// it: what is stored stays, and when remember is set the new digest goes in
// front of it, apart by a blank. Automatic unlock tries them in that order
// and keeps the one that opens. At most kUnlockDigestsKept are kept, the
// newest: each one the drive refuses counts towards its wrong passwords.
inline constexpr size_t kUnlockDigestsKept = 3;
void KeepUnlockDigests(const ItemData& record, const PasswordDigest& digest, bool remember);

class PasswordForm {
  public:
    PasswordForm() = default;
    PasswordForm(const PasswordForm&) = delete;
    PasswordForm& operator=(const PasswordForm&) = delete;
    // What was typed and never sent goes with the page, wiped.
    ~PasswordForm() { ClearEntries(); }

    // Finds the page's controls; edits names the password boxes in row
    // order, each with its eye "cbx_" + name. Binds the eyes, the tooltip
    // and Enter in the boxes, weakly to the page; Tab goes from box to box
    // in row order, and reaches the eyes only after the page's buttons.
    void Attach(SceneView* page, std::vector<QString> edits);
    // The first box takes the keyboard focus as the page shows: once the
    // event that opened or uncovered the page is over.
    void FocusFirstEntry();

    ui::RichEdit* Edit(size_t row) const { return row < edits_.size() ? edits_[row] : nullptr; }
    // A copy of the row's text shares the box's buffer; held while the box
    // is cleared, it keeps the password: take it only for a moment.
    QString Text(size_t row) const;
    // The digest of the row's text.
    PasswordDigest Digest(size_t row) const { return PasswordDigest(Text(row)); }
    bool RememberChecked() const { return unlock_ && unlock_->IsSelected(); }

    // The hint back, the error row hidden, every box in its normal frame.
    void ClearError();
    // The hint hidden, the error row with the text id; the boxes of the
    // rows given framed red.
    void ShowError(const QString& textId, const std::vector<size_t>& framed = {});
    // Eyes and the automatic-unlock box clear, with their events.
    void ClearChecks();
    // Every password box emptied and what it held wiped: once the digests
    // are taken and the drive command goes, and when the page goes.
    void ClearEntries();
    // The automatic-unlock caption with the current user.
    void RefreshUnlockText();
    // The text id for a password the drive refused, counting the refusal:
    // from the fifth on it points to the forgotten-password path.
    QString RefusedPasswordText();
    // The same for a refusal counted already.
    QString RefusalText() const;
    // The refusals counted on the page, with its undecided unlocks (an
    // unlock the drive took and told nothing of, which the next status of
    // the same plug-in decides). Drive work takes a copy, since deciding asks
    // the drive, and hands it back.
    const sealcore::RefusalCount& Refusals() const { return refusals_; }
    void CountFrom(sealcore::RefusalCount count) { refusals_ = std::move(count); }

    // An eye switches its row's box between masked and plain.
    bool OnShowPassword(const ui::EventArgs& args);
    // The pointer on the info icon opens the tooltip; leaving the icon for
    // anywhere but the tooltip, or leaving the tooltip, closes it.
    bool OnInfoHover(const ui::EventArgs& args);
    // Enter in a box does what the page's main button ("btn_next") does,
    // while that button can be pressed.
    bool OnReturn(const ui::EventArgs& args);

    // Runs work on a worker thread with the page's buttons (and a name
    // editor) disabled, then done on the UI thread with its result, unless
    // the page has gone.
    template <typename R>
    void RunDriveWork(std::function<R()> work, std::function<void(R)> done) {
        work_.Run<R>(std::move(work), std::move(done));
    }
    bool IsBusy() const { return work_.IsBusy(); }
    // The page's one runner, shared with its name editor.
    DriveWork* Work() { return &work_; }

  private:
    SceneView* page_ = nullptr;
    std::vector<QPointer<ui::RichEdit>> edits_;
    std::vector<ui::CheckBox*> eyes_;
    ui::CheckBox* unlock_ = nullptr;
    ui::Control* tip_ = nullptr;
    ui::Label* info_ = nullptr;
    ui::Control* infoIcon_ = nullptr;
    ui::Control* tooltip_ = nullptr;
    sealcore::RefusalCount refusals_;
    DriveWork work_;
};

}  // namespace vaultora
