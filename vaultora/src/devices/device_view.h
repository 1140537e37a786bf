// The first page: one card per listed drive in the carousel, or "no drive";
// Next on a card leads to the page the drive's state calls for. Scans run in
// the background; their records are merged into the list on the UI thread,
// so no page ever reads a record that a scan is half-way through changing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tool_services.h"
#include "device/bridge/refusal_count.h"
#include "devices/device_item.h"
#include "devices/scan_runner.h"
#include "devices/swiper_box.h"
#include "password/password_form.h"
#include "window/drive_work.h"
#include "window/scene_view.h"

namespace vaultora {

class DeviceView : public SceneView {
  public:
    explicit DeviceView(const ToolServices& services);

    // UI thread; see ScanRunner::Start.
    ui::Task StartScan(ScanProgress progress);
    bool IsScanning() const { return runner_.IsRunning(); }
    // Set while Next's drive work runs; Next and the carousel wait for it.
    bool IsBusy() const { return work_.IsBusy(); }

    // The listed drives, in scan order.
    const std::vector<std::shared_ptr<ItemData>>& Drives() const { return records_; }
    // The drive of the carousel's current card; nullptr when none is listed.
    std::shared_ptr<ItemData> CurrentDrive() const;
    SwiperBox* GetSwiper() const { return swiper_; }

    // Set while a page formats a drive: its pages then stay open even when
    // its card goes.
    void SetNavigationHold(bool hold) { hold_ = hold; }

    void ResetView() override;
    void RefreshText() override;
    bool OnClick(const ui::EventArgs& args) override;

  private:
    void OnScanned(std::optional<ScanResult> result);
    // Records of drives still found are updated in place, those of drives no
    // longer found leave the list, new drives are appended.
    void Merge(std::vector<std::shared_ptr<ItemData>> found);
    // Rebuilds the cards from the list.
    void FillDeviceItem();
    bool OnRefreshClick(const ui::EventArgs& args);
    bool OnNextClick();
    // A stored digest: its bytes, as many as its text held.
    struct StoredDigest {
        PasswordDigest digest;
        size_t length = 0;
    };
    struct OpenOutcome {
        bool unlocked = false;
        size_t openedWith = 0;            // which stored digest opened the drive
        int refused = 0;                  // stored digests the drive refused
        sealcore::RefusalCount refusals;  // those, and one it told nothing of
        std::string dataRoot;
    };
    // On a worker: the stored digests, when given, tried on the locked drive
    // in turn while the drive refuses them; once open, the volume label set
    // after the drive's name. It reads copies and the record's session alone.
    static OpenOutcome OpenDrive(ItemData& record, const std::vector<StoredDigest>& digests,
                                 bool tryDigest, const std::string& knownRoot,
                                 const std::string& name, int number);
    // On the UI thread: the login page, or the tool update on a worker and
    // then the detail page; nothing opens when the card went meanwhile.
    void DriveOpened(const std::shared_ptr<ItemData>& record,
                     const std::weak_ptr<ui::WeakFlag>& card,
                     const std::vector<StoredDigest>& digests, const OpenOutcome& outcome);
    void OpenPage(const std::weak_ptr<ui::WeakFlag>& card, SceneView* page);
    void HoldCarousel(bool hold);

    ToolServices services_;
    std::vector<std::shared_ptr<ItemData>> records_;
    ui::Control* nodev_ = nullptr;
    ui::Control* devlist_ = nullptr;
    ui::Control* notice_ = nullptr;
    SwiperBox* swiper_ = nullptr;
    std::weak_ptr<ui::WeakFlag> selection_;  // the card the last page was opened for
    bool hold_ = false;
    std::string keysReported_;
    DriveWork work_;
    ScanRunner runner_;  // last: it goes first, and a scan then finishes into nothing
};

// Hex digits, two per byte (either case), up to max bytes; decoding stops at
// the first pair that is not two digits. Returns the bytes decoded.
size_t DecodeHexPrefix(std::string_view text, uint8_t* out, size_t max);

}  // namespace vaultora
