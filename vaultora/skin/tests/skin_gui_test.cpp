// The skin's forms as a user sees them, on a real X server (Xvfb): windows
// are shown, driven with the mouse and photographed.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "skin_support.h"
#include "uikit/box.h"
#include "uikit/button.h"
#include "uikit/checkbox.h"
#include "uikit/label.h"
#include "uikit/list_element.h"
#include "uikit/option.h"
#include "uikit/rich_edit.h"
#include "uikit/window_impl_base.h"

using namespace ui;

namespace {

class SkinWindow : public WindowImplBase {
  public:
    // The form file and window class name come from the caller; the skin folder is always "form".
    SkinWindow(QString file, QString cls) : file_(std::move(file)), class_(std::move(cls)) {}
    QString GetWindowClassName() const override { return class_; }
    QString GetSkinFolder() const override { return "form"; }
    QString GetSkinFile() const override { return file_; }

  private:
    QString file_;
    QString class_;
};

// A page as the tool builds one: a box filled from its form, on the container.
Box* AddPage(Window* window, const QString& form) {
    // Each page is a VBox filled from form/<form> and appended to the main window's "container"
    // box, which must be a Box; callers then set the page's controls.
    auto* page = new VBox;
    EXPECT_TRUE(FillBoxFromForm(page, "form/" + form));
    window->FindControl("container")->GetParentBox();  // the container exists
    dynamic_cast<Box*>(window->FindControl("container"))->Add(page);
    return page;
}

ListContainerElement* AddCard(Box* swiper, const QString& picture, const QString& model,
                              const QString& name, bool encrypted) {
    // The card is a fixed 428 x 300 with mouse input off and a selection border image. Its status
    // is set by text id, so it shows in the skin's current language.
    auto* card = new ListContainerElement;
    EXPECT_TRUE(FillBoxFromForm(card, "form/devitem.xml"));
    card->SetMouseEnabled(false);
    card->SetFixedWidth(428);
    card->SetFixedHeight(300);
    card->SetSelectedStateImage("../public/devborder.png");
    card->Find<Control>("img_dev")->SetBkImage(picture);
    card->Find<Label>("lbl_type")->SetText(model);
    card->Find<Label>("lbl_name")->SetText(name);
    card->Find<Label>("lbl_status")->SetTextId(encrypted ? "STRID_ENCRYPTED" : "STRID_UNENCRYPTED");
    swiper->Add(card);
    return card;
}

SkinWindow* ShowMain(const QString& language) {
    // The window title comes from STRID_TITLE, and the logo picture is chosen per language.
    auto* w = new SkinWindow("main.xml", "Main");
    EXPECT_TRUE(w->Create(GlobalManager::Instance().GetText("STRID_TITLE")));
    w->FindControl("logo")->SetBkImage("../public/logo/" + language + ".png");
    // zh_TW maps to btn_tw and en_US to btn_en; any other language selects btn_cn.
    QString option = language == "zh_TW" ? "btn_tw" : language == "en_US" ? "btn_en" : "btn_cn";
    dynamic_cast<Option*>(w->FindControl(option))->Selected(true, false);
    w->CenterWindow();
    w->ShowWindow();
    return w;
}

void Shoot(QWidget* w, const QString& name) {
    // The grab waits until the window is exposed and pending events are processed, so layout and
    // paint have settled. A failed assert records the failure and returns from Shoot only.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QCoreApplication::processEvents();
    ASSERT_TRUE(w->grab().save(SkinScreenshotPath(name)));
}

void Click(Control* c) {
    // A left click at the centre of the control's own rectangle.
    QTest::mouseClick(c, Qt::LeftButton, {}, c->rect().center());
}

class SkinGui : public ::testing::Test {
  protected:
    void TearDown() override {
        // Loops over a copy of the window list, so the loop does not depend on the manager's list
        // while windows close. Posted DeferredDelete events are then run, so objects scheduled for
        // deletion are gone before the next test.
        for (Window* w : std::vector<Window*>(GlobalManager::Instance().Windows())) w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace

TEST_F(SkinGui, DeviceListWithTwoDrives) {
    ASSERT_TRUE(StartSkin("en_US"));
    SkinWindow* w = ShowMain("en_US");
    Box* page = AddPage(w, "devlist.xml");
    // The device-list form has both a no-drive view and a list view; this switches to the list.
    page->Find<Control>("nodev")->SetVisible(false);
    page->Find<Control>("devlist")->SetVisible(true);
    auto* swiper = page->Find<Box>("swiper");
    ASSERT_TRUE(swiper);
    swiper->SetPadding(QMargins(16, 0, 0, 0));
    // The first card is shown selected, so its border appears in the screenshot.
    AddCard(swiper, "../public/Veltro_Astera.png", "Belkara Veltro Astera 1TB", "Travel", true)
        ->SetSelectedState(true, false);
    AddCard(swiper, "../public/Veltro_Corvi.png", "Belkara Veltro Corvi 2TB", "Unnamed", false);
    Shoot(w, "vaultora_skin_devlist_en_US.png");

    // The language options are a group.
    auto* cn = dynamic_cast<Option*>(w->FindControl("btn_cn"));
    // After a real click on btn_cn, btn_en must no longer be selected: selecting one option clears
    // the other.
    Click(cn);
    EXPECT_TRUE(cn->IsSelected());
    EXPECT_FALSE(dynamic_cast<Option*>(w->FindControl("btn_en"))->IsSelected());
}

TEST_F(SkinGui, NoDriveAndTheAgreementBox) {
    ASSERT_TRUE(StartSkin("zh_CN"));
    SkinWindow* w = ShowMain("zh_CN");
    // With no cards added, the page is photographed as the form loads it.
    AddPage(w, "devlist.xml");
    Shoot(w, "vaultora_skin_nodev_zh_CN.png");

    auto* box = w->FindControl("disclaimer_box");
    box->SetFadeVisible(true);
    auto* ok = dynamic_cast<Button*>(box->GetParentBox() ? w->FindControl("btn_close") : nullptr);
    ASSERT_TRUE(ok);
    // The close button starts disabled; ticking cbx_agree must enable it and clicking it must hide
    // the box. Both rules come from the form, not from test code.
    EXPECT_FALSE(ok->IsEnabled());
    Click(w->FindControl("cbx_agree"));
    EXPECT_TRUE(ok->IsEnabled()) << "the form's rule";
    Shoot(w, "vaultora_skin_agreement_zh_CN.png");
    Click(ok);
    EXPECT_FALSE(box->IsVisible()) << "the form's rule hides the box";
}

TEST_F(SkinGui, UnlockPageWithAnError) {
    ASSERT_TRUE(StartSkin("zh_TW"));
    SkinWindow* w = ShowMain("zh_TW");
    Box* page = AddPage(w, "login.xml");
    page->Find<Control>("img_dev")->SetBkImage("../public/Veltro_Astera.png");
    page->Find<Label>("lbl_devname")->SetText("Travel");
    auto* unlock = page->Find<CheckBox>("cbx_unlock");
    // The %s placeholder in the text is filled with a user name, as for the unlock checkbox.
    unlock->SetText(GlobalManager::Instance().GetText("STRID_USER_UNLOCK").replace("%s", "alice"));
    auto* info = page->Find<Label>("lbl_info");
    info->SetTextId("STRID_PASSWD_ERROR");
    // The error label's parent is faded in, since the label alone would stay hidden inside it.
    info->GetParentControl()->SetFadeVisible(true);
    auto* pwd = page->Find<RichEdit>("passwd");
    pwd->SetBorderColor("err_border_border");
    pwd->SetFocus();
    // Keys go to the RichEdit's inner editor widget; the control's GetText must then return what
    // was typed.
    QTest::keyClicks(pwd->Editor(), "secret");
    EXPECT_EQ(pwd->GetText(), "secret");
    Shoot(w, "vaultora_skin_login_zh_TW.png");
}

TEST_F(SkinGui, SetPasswordAndDetailPages) {
    ASSERT_TRUE(StartSkin("en_US"));
    SkinWindow* w = ShowMain("en_US");
    Box* init = AddPage(w, "pwd_init.xml");
    init->Find<Control>("img_dev")->SetBkImage("../public/Veltro_Corvi.png");
    init->Find<Label>("lbl_devtype")->SetText("Belkara Veltro Corvi 2TB");
    init->Find<Label>("lbl_devname")->SetText("Unnamed");
    init->Find<CheckBox>("cbx_unlock")
        ->SetText(GlobalManager::Instance().GetText("STRID_USER_UNLOCK").replace("%s", "alice"));
    Shoot(w, "vaultora_skin_pwd_init_en_US.png");
    // The first page is hidden before the detail page is added, so the second screenshot shows
    // only the detail page.
    init->SetVisible(false);

    Box* detail = AddPage(w, "detail.xml");
    detail->Find<Control>("img_dev")->SetBkImage("../public/Veltro_Astera_2.png");
    detail->Find<Label>("lbl_devname")->SetText("Travel");
    detail->Find<Label>("lbl_devtype")->SetText("Belkara Veltro Astera 1TB");
    Shoot(w, "vaultora_skin_detail_en_US.png");
}

TEST_F(SkinGui, ResultAndFormatPages) {
    ASSERT_TRUE(StartSkin("en_US"));
    SkinWindow* w = ShowMain("en_US");
    Box* result = AddPage(w, "pwd_init_result.xml");
    result->Find<Label>("lbl_step2")->SetTextId("STRID_STEP2_INIT");
    result->Find<Control>("btn_prev")->SetVisible(true);
    Shoot(w, "vaultora_skin_result_en_US.png");
    // Hidden for the same reason before the format page is added.
    result->SetVisible(false);
    Box* format = AddPage(w, "format.xml");
    format->Find<Control>("img_dev")->SetBkImage("../public/Veltro_Astera.png");
    Shoot(w, "vaultora_skin_format_en_US.png");
}

TEST_F(SkinGui, SplashWindow) {
    ASSERT_TRUE(StartSkin("zh_CN"));
    auto* w = new SkinWindow("splash.xml", "Splash");
    ASSERT_TRUE(w->Create("Splash", true));
    w->FindControl("logo")->SetBkImage("../public/logo/zh_CN.png");
    dynamic_cast<Label*>(w->FindControl("lbl_info"))->SetTextId("STRID_SCANNING");
    auto* progress = dynamic_cast<Label*>(w->FindControl("lbl_progress"));
    // "100%" is the longest progress text, so staying 32 px inside the root's right edge here
    // means every value fits.
    progress->SetText("100%");  // the widest it gets
    EXPECT_LE(progress->GetPos().right(), w->GetRoot()->GetPos().right() - 32)
        << "inside the padding";
    w->CenterWindow();
    w->ShowWindow();
    w->SetTopMost(true);
    // The content matches the 552 x 400 splash frames, and the window adds 20 px to each
    // dimension.
    EXPECT_EQ(w->size(), QSize(552 + 20, 400 + 20));
    Shoot(w, "vaultora_skin_splash_zh_CN.png");
}
