/*
 * The forgotten-password page fills itself from its form file and wires hover tooltips for the two
 * file-system icons. On Confirm it hides the main window, holds the device list's navigation and
 * opens a FormatForm that shares the record. When that window closes, OnFormatWindowClosed
 * restores the main window and releases the hold. It then starts a new scan, shows the result page
 * or shows an error, depending on whether the card is still alive and on the record's formatDone.
 */
#include "format/format_view.h"

#include "devices/device_item.h"
#include "devices/item_display.h"
#include "format/format_form.h"
#include "password/result_view.h"
#include "uikit/builder.h"
#include "uikit/checkbox.h"
#include "uikit/global_manager.h"
#include "uikit/option.h"
#include "window/main_form.h"

namespace vaultora {

FormatView::FormatView(std::shared_ptr<ItemData> record, const ToolServices& services)
    : record_(std::move(record)), services_(services) {
    // Taken now so that its expiry after the format tells that the drive left the list; without a
    // card the weak pointer stays empty, and an empty one counts as expired.
    if (record_->card) cardAlive_ = record_->card->GetWeakFlag();
    ui::FillBoxFromForm(this, "form/format.xml");
    if (auto* picture = FindSubControl("img_dev")) picture->SetBkImage(GetModelPicture(*record_));
    // One handler serves both icons and both tooltips, telling them apart by the sender's name.
    auto hover = ToWeakCallback([this](const ui::EventArgs& args) { return OnInfoHover(args); });
    for (const char* icon : {"img_exfat_info", "img_ntfs_info"}) {
        if (auto* c = FindSubControl(icon)) {
            c->AttachEvent(ui::kEventMouseHover, hover);
            c->AttachEvent(ui::kEventMouseLeave, hover);
        }
    }
    for (const char* tooltip : {"exfat_tooltip", "ntfs_tooltip"}) {
        if (auto* c = FindSubControl(tooltip)) c->AttachEvent(ui::kEventMouseLeave, hover);
    }
}

void FormatView::ResetView() {
    // With its events: the form's rules disable Confirm.
    if (auto* agree = Find<ui::CheckBox>("cbx_agree")) agree->Selected(false, true);
}

bool FormatView::OnInfoHover(const ui::EventArgs& args) {
    const QString name = args.sender ? args.sender->GetName() : QString();
    const bool exfat = name == "img_exfat_info" || name == "exfat_tooltip";
    ui::Control* tooltip = FindSubControl(exfat ? "exfat_tooltip" : "ntfs_tooltip");
    if (!tooltip) return false;
    // A tooltip's own events only ever hide it; showing is left to the icons.
    if (name == "exfat_tooltip" || name == "ntfs_tooltip") {
        tooltip->SetFadeVisible(false);
        return false;
    }
    if (args.type == ui::kEventMouseLeave) {
        TooltipIconLeft(tooltip);
    } else if (!tooltip->IsVisible()) {
        ShowTooltipBeside(tooltip, args.sender);
    }
    return false;
}

bool FormatView::OnNext() {
    auto* main = dynamic_cast<MainForm*>(GetWindow());
    if (!main) return false;
    // Scans started by the format's own device changes must not close the pages.
    main->ShowWindow(false);
    // Released again in OnFormatWindowClosed, whether the format succeeded or not.
    if (DeviceView* list = main->GetDeviceView()) list->SetNavigationHold(true);
    SetFadeVisible(false);

    auto* form = new FormatForm(record_, services_.driveWait);
    auto* exfat = Find<ui::Option>("exFAT");
    // 0 (exFAT) only when the exFAT option exists and is selected; otherwise 1 (NTFS), including
    // when the option is not found.
    form->SetFileSystemChoice(exfat && exfat->IsSelected() ? 0 : 1);
    form->AttachWindowClose(
        ToWeakCallback([this](const ui::EventArgs& args) { return OnFormatWindowClosed(args); }));
    if (!form->Create("Format")) {
        delete form;
        return false;
    }
    form->CenterWindow();
    form->ShowWindow(true, true);
    // False either way: the page never advances here, and the next page comes from
    // OnFormatWindowClosed.
    return false;
}

bool FormatView::OnFormatWindowClosed(const ui::EventArgs&) {
    auto* main = dynamic_cast<MainForm*>(GetWindow());
    if (main) {
        main->BringToFront();
        if (DeviceView* list = main->GetDeviceView()) list->SetNavigationHold(false);
    }
    if (cardAlive_.expired()) {
        // The drive left the list meanwhile: the scan rebuilds it.
        if (main) main->StartScan({});
        return true;
    }
    // FormatForm sets formatDone to 1 as the job starts and its job resets it to 0 on failure, so
    // 1 here means the drive was formatted.
    if (record_->formatDone == 1) {
        ShowNext(new ResultView("form/pwd_clear_result.xml", "STRID_STEP2_FMT"));
    } else {
        SetFadeVisible(true);
        ShowFormatError();
    }
    return true;
}

SceneView* NewFormatView(std::shared_ptr<ItemData> record, const ToolServices& services) {
    return new FormatView(std::move(record), services);
}

void FormatView::ShowFormatError() {
    ui::GlobalManager& kit = ui::GlobalManager::Instance();
    ShowAlert(kit.GetText("STRID_FORMAT_ERR"), kit.GetText("STRID_FORMAT_ERR_MSG"));
}

}  // namespace vaultora
