/*
 * Shows the first page and keeps the drives of the last scan: the ScanRunner calls FillDeviceItem
 * with each scan's drives, which stores them and resets the page. ResetView shows "nodev" when no
 * drive is stored and "devlist" otherwise, and it always hides the notice.
 */
#include "device_view.h"

#include "uikit/builder.h"

namespace vaultora {

DeviceView::DeviceView(std::shared_ptr<DriveScan> scan, Sleeper sleep)
    : runner_(std::move(scan), std::move(sleep),
              [this](std::vector<ScannedDrive> drives) { FillDeviceItem(std::move(drives)); }) {
    ui::FillBoxFromForm(this, "form/devlist.xml");
}

ui::Task DeviceView::StartScan(ScanProgress progress) {
    return runner_.Start(std::move(progress));
}

const ScannedDrive* DeviceView::CurrentDrive() const {
    // Returns the first stored drive rather than a carousel position.
    return drives_.empty() ? nullptr : &drives_.front();
}

void DeviceView::ResetView() {
    bool none = drives_.empty();
    if (auto* c = FindSubControl("nodev")) c->SetVisible(none);
    if (auto* c = FindSubControl("devlist")) c->SetVisible(!none);
    if (auto* c = FindSubControl("notice")) c->SetVisible(false);
    SetVisible(true);
}

void DeviceView::FillDeviceItem(std::vector<ScannedDrive> drives) {
    drives_ = std::move(drives);
    ResetView();
}

}  // namespace vaultora
