/*
 * Builds the drive pages for unlocking and for setting, changing and removing a password, each a
 * form whose picture and labels come from one shared drive record. FormPage loads the form and
 * then fills what it finds in it. LoginPage adds one button that pushes the format page onto the
 * same stack before the base class handles Back and Next.
 */
#include "password_pages.h"

#include "format_view.h"
#include "uikit/builder.h"
#include "uikit/label.h"

namespace vaultora {
namespace {

// A drive page showing its form for the record.
class FormPage : public SceneView {
  public:
    // The form must be loaded first, since the picture and the labels are looked up among its
    // controls; a form without one of them simply leaves it unfilled.
    FormPage(std::shared_ptr<ItemData> record, const QString& form) : record_(std::move(record)) {
        ui::FillBoxFromForm(this, form);
        if (auto* picture = FindSubControl("img_dev"))
            picture->SetBkImage(GetDetailPicture(*record_));
        RefreshText();
    }
    void ResetView() override {}
    void RefreshText() override {
        if (auto* name = Find<ui::Label>("lbl_devname")) name->SetText(GetDeviceName(*record_));
        if (auto* type = Find<ui::Label>("lbl_devtype")) type->SetText(GetModelText(*record_));
    }

  protected:
    std::shared_ptr<ItemData> record_;
};

// The unlock page's form; "Forgot Password" leads to the format page.
class LoginPage : public FormPage {
  public:
    LoginPage(std::shared_ptr<ItemData> record, const ToolServices& services)
        : FormPage(std::move(record), "form/login.xml"), services_(services) {}
    // Clicks on anything but btn_forgot still reach SceneView, which handles Back and Next.
    bool OnClick(const ui::EventArgs& args) override {
        if (args.sender && args.sender->GetName() == "btn_forgot")
            ShowNext(NewFormatView(record_, services_));
        return SceneView::OnClick(args);
    }

  private:
    ToolServices services_;
};

}  // namespace

SceneView* NewLoginView(std::shared_ptr<ItemData> record, const ToolServices& services) {
    return new LoginPage(std::move(record), services);
}

SceneView* NewPasswdInitView(std::shared_ptr<ItemData> record, const ToolServices&) {
    return new FormPage(std::move(record), "form/pwd_init.xml");
}

SceneView* NewPasswdResetView(std::shared_ptr<ItemData> record, const ToolServices&) {
    return new FormPage(std::move(record), "form/pwd_reset.xml");
}

SceneView* NewPasswdClearView(std::shared_ptr<ItemData> record, const ToolServices&) {
    return new FormPage(std::move(record), "form/pwd_clear.xml");
}

}  // namespace vaultora
