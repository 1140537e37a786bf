// The main window at work: the agreement, the language switch, the
// information boxes and links, and rescans on reported device changes.
#include "devices/device_view.h"
#include "pdf/pdf_view.h"
#include "settings/language.h"
#include "settings/text_format.h"
#include "tool_gui_support.h"
#include "uikit/button.h"
#include "uikit/checkbox.h"
#include "uikit/label.h"
#include "uikit/option.h"

using namespace vaultora_test;

namespace {

// Finds the PDF view named "lbl_content" inside an information box; a null box gives null.
PDFView* ViewIn(ui::Control* box) {
    return box ? dynamic_cast<ui::Box*>(box)->Find<PDFView>("lbl_content") : nullptr;
}

}  // namespace

// The first start shows the agreement with OK disabled until the box is ticked. Accepting it is
// stored in the registry. At the next start the agreement stays shut, and reopening it shows no
// tick box and OK already enabled.
TEST_F(ToolTest, AgreementMustBeTickedOnceAndStaysAccepted) {
    Start();
    auto* box = Control("disclaimer_box");
    auto* agree = Control<ui::CheckBox>("cbx_agree");
    auto* ok = dynamic_cast<ui::Button*>(
        box ? dynamic_cast<ui::Box*>(box)->FindSubControl("btn_close") : nullptr);
    ASSERT_TRUE(box && agree && ok);
    EXPECT_TRUE(box->IsVisible()) << "first start";
    EXPECT_TRUE(agree->IsVisible());
    EXPECT_FALSE(ok->IsEnabled());
    // The agreement of the current language, drawn in the box.
    auto* pdf = ViewIn(box);
    ASSERT_TRUE(pdf);
    // The path is built from the current language's folder under resources/lang.
    EXPECT_EQ(pdf->GetFile(), "resources/lang/en_US/eula.pdf");
    ASSERT_TRUE(PdfShown(pdf));
    Shoot(Main(), "vaultora_tool_agreement_first_start_en_US.png");

    // A click on the disabled OK must leave the box open.
    Click(ok);
    EXPECT_TRUE(box->IsVisible()) << "OK is disabled";
    Click(agree);
    EXPECT_TRUE(ok->IsEnabled());
    Shoot(Main(), "vaultora_tool_agreement_ticked_en_US.png");
    Click(agree);
    EXPECT_FALSE(ok->IsEnabled()) << "unticking disables OK again";
    Click(agree);
    Click(ok);
    EXPECT_FALSE(box->IsVisible());
    EXPECT_TRUE(Registry().IsDisclaimerAccepted());
    // Closing the agreement drops the rendered pages but keeps the view's one remaining child.
    EXPECT_EQ(pdf->GetCount(), 1) << "pages cleared, the overlay stays";

    // The next start opens no agreement; reopening it shows no tick box and OK enabled.
    Stop();
    // A fresh main window reads the same registry, so the stored acceptance alone decides whether
    // the box opens.
    Start();
    box = Control("disclaimer_box");
    EXPECT_FALSE(box->IsVisible());
    // The PDF is loaded only when its box is opened, so a shut box has no file.
    EXPECT_EQ(ViewIn(box)->GetFile(), "") << "not loaded while the box stays shut";
    Click(Main()->GetDeviceView()->FindSubControl("btn_disclaimer"));
    EXPECT_TRUE(box->IsVisible());
    ASSERT_TRUE(PdfShown(ViewIn(box)));
    agree = Control<ui::CheckBox>("cbx_agree");
    ok = dynamic_cast<ui::Button*>(dynamic_cast<ui::Box*>(box)->FindSubControl("btn_close"));
    EXPECT_FALSE(agree->IsVisible());
    EXPECT_TRUE(agree->IsSelected());
    EXPECT_TRUE(ok->IsEnabled());
    Shoot(Main(), "vaultora_tool_agreement_reopened_en_US.png");
    Click(ok);
    EXPECT_FALSE(box->IsVisible());
    EXPECT_TRUE(Registry().IsDisclaimerAccepted());
}

// The agreement by keyboard alone: it holds the keys and must be answered,
// so Escape leaves it open; the version box closes on Escape; the device
// list beneath gets no key meanwhile.
TEST_F(ToolTest, TheBoxesOverThePagesTakeTheKeyboard) {
    // Keys are sent through the X server, so the input helper must be present for any of this to
    // run.
    ASSERT_TRUE(guitest::xinput::available());
    Start();
    auto* box = Control("disclaimer_box");
    auto* agree = Control<ui::CheckBox>("cbx_agree");
    auto* ok = dynamic_cast<ui::Box*>(box)->FindSubControl("btn_close");
    ASSERT_TRUE(box->IsVisible());
    // Focus starts on the tick box because OK cannot be used until the box is ticked.
    ASSERT_TRUE(WaitFor([&] { return agree->hasFocus(); })) << "OK waits for the tick";
    // Escape comes first. The box is still visible after space ticks it, which shows Escape did
    // not close or answer it.
    ASSERT_TRUE(guitest::xinput::key("Escape"));
    ASSERT_TRUE(guitest::xinput::key("space"));
    ASSERT_TRUE(WaitFor([&] { return agree->IsSelected(); }));
    EXPECT_TRUE(box->IsVisible()) << "Escape does not answer the agreement";
    ASSERT_TRUE(guitest::xinput::key("Tab"));
    ASSERT_TRUE(WaitFor([&] { return ok->hasFocus(); }));
    ASSERT_TRUE(guitest::xinput::key("Return"));
    ASSERT_TRUE(WaitFor([&] { return !box->IsVisible(); }));
    EXPECT_TRUE(Registry().IsDisclaimerAccepted());

    Click(Main()->GetDeviceView()->FindSubControl("btn_version"));
    auto* version = Control("version_box");
    ASSERT_TRUE(version->IsVisible());
    // Three Tabs cycle focus inside the version box and Escape closes it. links_ staying empty
    // shows no focus change activated the link button.
    for (const char* key : {"Tab", "Tab", "Tab", "Escape"}) ASSERT_TRUE(guitest::xinput::key(key));
    ASSERT_TRUE(WaitFor([&] { return !version->IsVisible(); }));
    EXPECT_TRUE(links_.empty()) << "Tab went round the box, no key pressed its link";
}

// The agreement is already accepted when the window starts. The tick is cleared in code, and a
// click on OK is delivered straight to OnClick as a built event.
TEST_F(ToolTest, ConfirmingTheAgreementWithoutTheTickWithdrawsIt) {
    Registry().SetDisclaimer();
    Start();
    Click(Main()->GetDeviceView()->FindSubControl("btn_disclaimer"));
    auto* agree = Control<ui::CheckBox>("cbx_agree");
    agree->Selected(false, true);
    ui::EventArgs click;
    click.type = ui::kEventClick;
    click.sender = dynamic_cast<ui::Box*>(Control("disclaimer_box"))->FindSubControl("btn_close");
    EXPECT_FALSE(Main()->OnClick(click));
    EXPECT_FALSE(Registry().IsDisclaimerAccepted());
    // Withdrawal removes the "Disclaimer" value outright instead of storing a zero.
    EXPECT_EQ(Registry().GetDword("Disclaimer"), std::nullopt) << "deleted";
}

TEST_F(ToolTest, LanguageSwitchRelabelsTheWindowAndIsKept) {
    Registry().SetDisclaimer();
    // Starting in simplified Chinese through LANG makes every text switched to English observably
    // different.
    env_["LANG"] = "zh_CN.UTF-8";
    Start();
    Click(Main()->GetDeviceView()->FindSubControl("btn_version"));
    auto* version = Control<ui::Label>("lbl_version");
    auto* versionButton =
        dynamic_cast<ui::Button*>(Main()->GetDeviceView()->FindSubControl("btn_version"));
    const QString chineseVersion = versionButton->GetText();
    EXPECT_TRUE(Control("version_box")->IsVisible());
    EXPECT_NE(chineseVersion, "Version Info");
    Shoot(Main(), "vaultora_tool_language_before_zh_CN.png");

    // One click on the English option must update the current language and the stored "Lang"
    // value. It must also update the option selection, the logo file, texts looked up by id, and
    // the already open version box.
    Click(Control("btn_en"));
    EXPECT_EQ(CurrentLanguage(), "en_US");
    EXPECT_EQ(Registry().GetValue("Lang"), "en_US");
    EXPECT_TRUE(Control<ui::Option>("btn_en")->IsSelected());
    EXPECT_FALSE(Control<ui::Option>("btn_cn")->IsSelected());
    EXPECT_EQ(Control("logo")->GetBkImage().file, "../public/logo/en_US.png");
    EXPECT_EQ(versionButton->GetText(), "Version Info") << "texts by id follow";
    EXPECT_EQ(version->GetText(), "Belkara AES Software V2.0") << "the open box is refilled";
    EXPECT_EQ(Main()->windowTitle(), QString::fromUtf8("Belkara | 加密软件"));
    Shoot(Main(), "vaultora_tool_language_after_en_US.png");

    // zh_TW must give a version button text different from the zh_CN one seen at start.
    Click(Control("btn_tw"));
    EXPECT_EQ(Registry().GetValue("Lang"), "zh_TW");
    EXPECT_NE(versionButton->GetText(), chineseVersion) << "traditional, not simplified";

    // The choice holds at the next start.
    Stop();
    // LANG says en_US for the restart, yet zh_TW comes back: the stored "Lang" value outranks the
    // locale.
    env_["LANG"] = "en_US.UTF-8";
    Start();
    EXPECT_EQ(CurrentLanguage(), "zh_TW");
    EXPECT_TRUE(Control<ui::Option>("btn_tw")->IsSelected());
}

// With the agreement open at first start, a language switch reloads its PDF from the new
// language's folder.
TEST_F(ToolTest, SwitchingWithTheAgreementOpenShowsItInTheNewLanguage) {
    Start();
    ASSERT_TRUE(Control("disclaimer_box")->IsVisible());
    Click(Control("btn_cn"));
    auto* pdf = ViewIn(Control("disclaimer_box"));
    EXPECT_EQ(pdf->GetFile(), "resources/lang/zh_CN/eula.pdf");
    ASSERT_TRUE(PdfShown(pdf));
    Shoot(Main(), "vaultora_tool_agreement_zh_CN.png");
}

TEST_F(ToolTest, VersionBoxLinksToTheSupportPage) {
    Registry().SetDisclaimer();
    Start();
    Click(Main()->GetDeviceView()->FindSubControl("btn_version"));
    EXPECT_EQ(Control<ui::Label>("lbl_version")->GetText(), "Belkara AES Software V2.0");
    Shoot(Main(), "vaultora_tool_version_en_US.png");
    Click(Control("btn_nav"));
    // btn_nav opens nothing itself; the link is recorded in links_, exactly once, as the support
    // URL.
    EXPECT_EQ(links_, std::vector<std::string>{kSupportUrl});
}

// With no drive the generic manual opens. After a scan lists a second-edition drive (number 3) and
// a first-edition drive (number 1), the manual becomes the usermanual_Corvi.pdf variant.
TEST_F(ToolTest, ManualFollowsTheEditionOfTheCurrentDrive) {
    Registry().SetDisclaimer();
    Start();
    Click(Main()->GetDeviceView()->FindSubControl("btn_usermanual"));
    EXPECT_TRUE(Control("usermanual_box")->IsVisible());
    auto* pdf = ViewIn(Control("usermanual_box"));
    EXPECT_EQ(pdf->GetFile(), "resources/lang/en_US/usermanual.pdf") << "no drive";
    ASSERT_TRUE(PdfShown(pdf));
    Shoot(Main(), "vaultora_tool_manual_en_US.png");
    auto* close = dynamic_cast<ui::Box*>(Control("usermanual_box"))->FindSubControl("btn_close");
    Click(close);
    EXPECT_FALSE(Control("usermanual_box")->IsVisible());
    // The view stays, but its pages are cleared when the box closes.
    EXPECT_EQ(pdf->GetPageCount(), 0) << "closing the box clears its pages";

    scan_->SetDrives(
        {Drive(3, sealcore::kSecondEditionProductId), Drive(1, sealcore::kFirstEditionProductId)});
    // The scan is started by hand, and the wait lasts until the device view holds both drives.
    Main()->StartScan({});
    ASSERT_TRUE(WaitFor([&] { return Main()->GetDeviceView()->Drives().size() == 2; }));
    Click(Main()->GetDeviceView()->FindSubControl("btn_usermanual"));
    EXPECT_EQ(pdf->GetFile(), "resources/lang/en_US/usermanual_Corvi.pdf");
    ASSERT_TRUE(PdfShown(pdf));
    Shoot(Main(), "vaultora_tool_manual_second_edition_en_US.png");
}

TEST_F(ToolTest, EveryReportedDeviceChangeAsksForAScan) {
    Registry().SetDisclaimer();
    Start();
    const int before = scan_->Calls();
    // Hold keeps the first scan from finishing, so all three events land while a scan is running.
    scan_->Hold();
    std::vector<platform::DeviceEvent> events(3);
    events[0].kind = platform::DeviceEventKind::DiskAdded;
    events[1].kind = platform::DeviceEventKind::VolumeAdded;
    events[2].kind = platform::DeviceEventKind::VolumeRemoved;
    Main()->OnDeviceChange(events);
    EXPECT_TRUE(Main()->GetDeviceView()->IsScanning());
    scan_->Release();
    // The three collapse into the running scan and one more.
    ASSERT_TRUE(WaitFor([&] { return scan_->Calls() == before + 2; }));
    ASSERT_TRUE(WaitFor([&] { return !Main()->GetDeviceView()->IsScanning(); }));
    // Checked again after scanning has ended, so a late extra scan would still be caught.
    EXPECT_EQ(scan_->Calls(), before + 2);
}

// The caption row stays live over every box, clicked as a user does: the X
// server hands each click to whatever lies under the pointer.
TEST_F(ToolTest, CaptionRowAnswersWithAnyBoxOpen) {
    Start();
    ASSERT_TRUE(guitest::xinput::available());
    auto* agreement = dynamic_cast<ui::Box*>(Control("disclaimer_box"));
    ASSERT_TRUE(agreement && agreement->IsVisible()) << "first start";
    auto* pdf = ViewIn(agreement);
    const struct {
        const char* button;
        const char* language;
    } languages[] = {{"btn_cn", "zh_CN"}, {"btn_tw", "zh_TW"}, {"btn_en", "en_US"}};
    // Each option is clicked through X over the open agreement. The wait is on the registry value
    // because the click reaches the window some time later.
    for (const auto& l : languages) {
        SCOPED_TRACE(l.language);
        UserClick(Control(l.button));
        ASSERT_TRUE(WaitFor([&] { return Registry().GetValue("Lang") == l.language; }));
        EXPECT_EQ(CurrentLanguage(), l.language);
        EXPECT_TRUE(Control<ui::Option>(l.button)->IsSelected());
        // The expected path is built per language, e.g. resources/lang/zh_TW/eula.pdf.
        EXPECT_EQ(pdf->GetFile(), QString("resources/lang/%1/eula.pdf").arg(l.language));
        ASSERT_TRUE(PdfShown(pdf));
        EXPECT_TRUE(agreement->IsVisible());
        Shoot(Main(), QString("vaultora_tool_agreement_over_window_%1.png").arg(l.language));
    }
    // Accepted by hand.
    UserClick(agreement->FindSubControl("cbx_agree"));
    ASSERT_TRUE(WaitFor([&] { return agreement->FindSubControl("btn_close")->IsEnabled(); }));
    UserClick(agreement->FindSubControl("btn_close"));
    ASSERT_TRUE(WaitFor([&] { return !agreement->IsVisible(); }));
    EXPECT_TRUE(Registry().IsDisclaimerAccepted());

    // The version box follows a language chosen while it is open.
    auto* version = Control<ui::Label>("lbl_version");
    UserClick(Main()->GetDeviceView()->FindSubControl("btn_version"));
    ASSERT_TRUE(WaitFor([&] { return Control("version_box")->IsVisible(); }));
    UserClick(Control("btn_cn"));
    ASSERT_TRUE(WaitFor([&] { return Registry().GetValue("Lang") == "zh_CN"; }));
    // The expected text comes from the loaded zh_CN string table through FormatText, so the check
    // holds whatever the translation reads.
    EXPECT_EQ(version->GetText(),
              FormatText(ui::GlobalManager::Instance().GetText("STRID_VERSION_FMT"), {"2", "0"}));
    EXPECT_NE(version->GetText(), "Belkara AES Software V2.0");
    // The box is hidden directly so the manual check starts with no other box open.
    Control("version_box")->SetVisible(false);

    UserClick(Main()->GetDeviceView()->FindSubControl("btn_usermanual"));
    ASSERT_TRUE(WaitFor([&] { return Control("usermanual_box")->IsVisible(); }));
    UserClick(Control("btn_en"));
    ASSERT_TRUE(WaitFor([&] { return Registry().GetValue("Lang") == "en_US"; }));
    EXPECT_EQ(ViewIn(Control("usermanual_box"))->GetFile(), "resources/lang/en_US/usermanual.pdf");
    Control("usermanual_box")->SetVisible(false);

    // Minimised and closed with the error box open.
    Main()->GetDeviceView()->ShowAlert("Title", "Content");
    ASSERT_TRUE(Control("alert_box")->IsVisible());
    UserClick(Control("minbtn"));
    ASSERT_TRUE(WaitFor([&] { return Main()->isMinimized(); }));
    Main()->showNormal();
    // The restored window must be mapped again before the next X click, or the click could land
    // elsewhere.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main()));
    // QPointer turns null if closing deletes the window, so the wait accepts a window either gone
    // or hidden.
    QPointer<MainForm> main = Main();
    UserClick(Control("closebtn"));
    ASSERT_TRUE(WaitFor([&] { return !main || !main->isVisible(); }));
}
