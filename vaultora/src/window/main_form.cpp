/*
 * Runs the main window. After the kit loads the form, InitWindow looks up the logo, language
 * options, page stack and overlay boxes by name, attaches a bubbled click handler, puts the device
 * view on the stack and opens a device watch. Clicks from anywhere in the window reach OnClick,
 * which switches language, opens the support link, or fills and fades in the version, agreement or
 * manual box. Device events come through a socket notifier on the watch's descriptor and start
 * rescans. Any box may be missing from the form, so each use checks for null first.
 */
#include "window/main_form.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "pdf/pdf_view.h"
#include "settings/app_registry.h"
#include "settings/language.h"
#include "settings/text_format.h"
#include "uikit/checkbox.h"
#include "uikit/global_manager.h"
#include "uikit/label.h"
#include "uikit/option.h"
#include "window/overlay_keyboard.h"

namespace vaultora {
namespace {

// The overlay box of the main window that holds a control, or nullptr.
ui::Box* EnclosingBox(ui::Control* control, const std::vector<ui::Box*>& boxes) {
    // Walks up from the clicked control through its parents, so a close button nested anywhere in
    // a box still finds it; a click in the version box yields nullptr here.
    for (ui::Control* c = control; c; c = c->GetParentControl()) {
        for (ui::Box* box : boxes) {
            if (c == box) return box;
        }
    }
    return nullptr;
}

}  // namespace

// services_ keeps its own copy, so the caller's struct need not outlive the form.
MainForm::MainForm(const ToolServices& services) : services_(services) {}

MainForm::~MainForm() {
    // Before the watch closes its descriptor.
    delete notifier_;
}

void MainForm::InitWindow() {
    ui::WindowImplBase::InitWindow();
    GetRoot()->AttachBubbledEvent(
        ui::kEventClick,
        ToWeakCallback([this](const ui::EventArgs& args) { return OnClick(args); }));

    logo_ = FindControl("logo");
    SetLogo();
    const QString language = CurrentLanguage();
    // Any language other than these three leaves every option unselected, because a null name
    // skips the lookup.
    const char* option = language == "zh_CN"   ? "btn_cn"
                         : language == "zh_TW" ? "btn_tw"
                         : language == "en_US" ? "btn_en"
                                               : nullptr;
    if (auto* o = option ? dynamic_cast<ui::Option*>(FindControl(option)) : nullptr) {
        // Passes false where ShowDisclaimer passes true for the event, so marking the saved
        // language raises no selection event.
        o->Selected(true, false);
    }

    container_ = dynamic_cast<ui::Box*>(FindControl("container"));
    versionBox_ = dynamic_cast<ui::Box*>(FindControl("version_box"));
    disclaimerBox_ = dynamic_cast<ui::Box*>(FindControl("disclaimer_box"));
    usermanualBox_ = dynamic_cast<ui::Box*>(FindControl("usermanual_box"));
    // Owned by the window. The agreement must be answered: Escape leaves it open.
    new OverlayKeyboard(this, {{dynamic_cast<ui::Box*>(FindControl("alert_box")), true},
                               {versionBox_, true},
                               {disclaimerBox_, false},
                               {usermanualBox_, true}});

    // Until the registry records acceptance, the agreement opens by itself at start;
    // ShowDisclaimer fills the PDF and check box before the fade.
    if (disclaimerBox_ && !AppRegistry::Instance().IsDisclaimerAccepted()) {
        ShowDisclaimer();
        disclaimerBox_->SetFadeVisible(true);
    }

    // Without a page stack deviceView_ stays null, which StartScan and ShowUserManual allow for;
    // otherwise the view is the stack's first, bottom item.
    if (container_) {
        deviceView_ = new DeviceView(services_);
        container_->Add(deviceView_);
        deviceView_->ResetView();
    }
    WatchDevices();
}

void MainForm::WatchDevices() {
    if (!services_.openDeviceWatch) return;
    auto watch = services_.openDeviceWatch();
    if (!watch || !watch.value) return;  // no rescans on device changes, nothing shown
    watch_ = std::move(watch.value);
    // activated fires when the watch's descriptor is readable, and takeEvents drains what arrived;
    // the destructor deletes the notifier before watch_ is destroyed.
    notifier_ = new QSocketNotifier(watch_->fd(), QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this,
                     [this] { OnDeviceChange(watch_->takeEvents()); });
}

void MainForm::OnClosing() {
    // Exits the application's event loop with code 0, not just this window.
    QCoreApplication::exit(0);
}

ui::Task MainForm::StartScan(ScanProgress progress) {
    // An already completed task lets callers chain on the result as they would with a real scan.
    if (!deviceView_) return ui::Task::Completed();
    return deviceView_->StartScan(std::move(progress));
}

// One scan per event: a batch of three events starts three scans, and an empty batch starts none.
void MainForm::OnDeviceChange(const std::vector<platform::DeviceEvent>& events) {
    // Every kind the watch reports is a disk or a volume coming or going.
    for (size_t i = 0; i < events.size(); ++i) StartScan({});
}

void MainForm::SetLogo() {
    // The image path comes from the language name; en_US gives ../public/logo/en_US.png.
    if (logo_) logo_->SetBkImage("../public/logo/" + CurrentLanguage() + ".png");
}

bool MainForm::OnClick(const ui::EventArgs& args) {
    // A click with no sender gets an empty name, which matches no branch.
    const QString name = args.sender ? args.sender->GetName() : QString();
    if (name == "btn_cn") {
        SwitchLanguage("zh_CN");
    } else if (name == "btn_tw") {
        SwitchLanguage("zh_TW");
    } else if (name == "btn_en") {
        SwitchLanguage("en_US");
    } else if (name == "btn_nav") {
        if (services_.openLink) services_.openLink(kSupportUrl);
    } else if (name == "btn_version" && versionBox_) {
        ShowVersion();
        versionBox_->SetFadeVisible(true);
    } else if (name == "btn_disclaimer" && disclaimerBox_) {
        ShowDisclaimer();
        disclaimerBox_->SetFadeVisible(true);
    } else if (name == "btn_usermanual" && usermanualBox_) {
        ShowUserManual();
        usermanualBox_->SetFadeVisible(true);
    } else if (name == "btn_close") {
        // The form's own rule hides the box.
        ui::Box* box = EnclosingBox(args.sender, {disclaimerBox_, usermanualBox_});
        if (box) {
            if (auto* pdf = box->Find<PDFView>("lbl_content")) pdf->ClearPages();
        }
        // Closing the agreement stores its answer: ticked records acceptance, anything else erases
        // the Disclaimer value, so the agreement opens again at the next start.
        if (box && box == disclaimerBox_) {
            auto* agree = box->Find<ui::CheckBox>("cbx_agree");
            if (agree && agree->IsSelected()) {
                AppRegistry::Instance().SetDisclaimer();
            } else {
                AppRegistry::Instance().SetValue("Disclaimer", std::nullopt);
            }
        }
    }
    return false;
}

void MainForm::ShowVersion() {
    auto* label = versionBox_ ? versionBox_->Find<ui::Label>("lbl_version") : nullptr;
    if (!label) return;
    // The tool's version, 2.0.
    label->SetText(
        FormatText(ui::GlobalManager::Instance().GetText("STRID_VERSION_FMT"), {"2", "0"}));
}

void MainForm::ShowDisclaimer() {
    if (!disclaimerBox_) return;
    if (auto* pdf = disclaimerBox_->Find<PDFView>("lbl_content")) {
        // LanguagePath() follows SwitchLanguage, so the file comes from the current language's
        // folder.
        pdf->SetFile(ui::GlobalManager::Instance().LanguagePath() + "/eula.pdf");
    }
    bool agreed = AppRegistry::Instance().IsDisclaimerAccepted();
    if (auto* agree = disclaimerBox_->Find<ui::CheckBox>("cbx_agree")) {
        // The check box is offered only while no acceptance is stored.
        agree->SetFadeVisible(!agreed);
        // With the event, so that the form's rules keep "OK" enabled exactly while ticked.
        agree->Selected(agreed, true);
    }
}

void MainForm::ShowUserManual() {
    auto* pdf = usermanualBox_ ? usermanualBox_->Find<PDFView>("lbl_content") : nullptr;
    if (!pdf) return;
    auto drive = deviceView_ ? deviceView_->CurrentDrive() : nullptr;
    // Only a current drive with a nonzero modelType gets the other manual; no view, no drive or
    // modelType 0 gets usermanual.pdf.
    QString file = drive && drive->modelType != 0 ? "/usermanual_Corvi.pdf" : "/usermanual.pdf";
    pdf->SetFile(ui::GlobalManager::Instance().LanguagePath() + file);
}

void MainForm::SwitchLanguage(const QString& language) {
    // An unknown name changes nothing, not even the registry.
    if (!IsLanguageName(language)) return;
    SetCurrentLanguage(language);
    AppRegistry::Instance().SetValue("Lang", language.toStdString());

    ui::GlobalManager& kit = ui::GlobalManager::Instance();
    QString path = kit.LanguagePath();
    // Keeps the path up to its last slash and appends the new name, so a path ending in /en_US
    // becomes one ending in /zh_CN.
    kit.ReloadLanguage(path.left(path.lastIndexOf('/') + 1) + language);
    SetLogo();

    if (container_) {
        // Items that are not SceneView are skipped.
        for (int i = 0; i < container_->GetCount(); ++i) {
            if (auto* view = dynamic_cast<SceneView*>(container_->GetItemAt(i)))
                view->RefreshText();
        }
    }
    // Only boxes that are open are refilled in the new language; hidden ones are filled when next
    // opened.
    if (versionBox_ && versionBox_->IsVisible()) ShowVersion();
    if (disclaimerBox_ && disclaimerBox_->IsVisible()) ShowDisclaimer();
    if (usermanualBox_ && usermanualBox_->IsVisible()) ShowUserManual();
    // Labels given by text id have their new texts; sizes follow in one pass.
    GetRoot()->Relayout();
    // Schedules a repaint so the new texts and logo are drawn.
    update();
}

}  // namespace vaultora
