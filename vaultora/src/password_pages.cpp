#include "password_pages.h"

#include "uikit/builder.h"
#include "uikit/label.h"

namespace vaultora {
namespace {

// A drive page showing its form for the record.
class FormPage : public SceneView {
  public:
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

  private:
    std::shared_ptr<ItemData> record_;
};

}  // namespace

SceneView* NewLoginView(std::shared_ptr<ItemData> record, const ToolServices&) {
    return new FormPage(std::move(record), "form/login.xml");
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
