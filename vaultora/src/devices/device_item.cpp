/*
 * Builds one drive's card from its form and fills it from the shared record. While the card lives,
 * the record's card pointer points at it, and ShowRecord or ShowName refresh its text from the
 * record.
 */
#include "devices/device_item.h"

#include "devices/item_display.h"
#include "uikit/builder.h"
#include "uikit/global_manager.h"
#include "uikit/label.h"

namespace vaultora {

DeviceItem::DeviceItem(std::shared_ptr<ItemData> record) : record_(std::move(record)) {
    record_->card = this;
    ui::FillBoxFromForm(this, "form/devitem.xml");
    SetMouseEnabled(false);
    SetFixedWidth(428);
    SetFixedHeight(300);
    SetSelectedStateImage("../public/devborder.png");
}

DeviceItem::~DeviceItem() {
    // Cleared only when the record still points here, so a newer card for the same record is not
    // unset.
    if (record_->card == this) record_->card = nullptr;
}

void DeviceItem::ShowRecord() {
    if (auto* picture = FindSubControl("img_dev")) picture->SetBkImage(GetModelPicture(*record_));
    if (auto* type = Find<ui::Label>("lbl_type")) type->SetText(GetModelText(*record_));
    ShowName();
    if (auto* status = Find<ui::Label>("lbl_status")) {
        status->SetText(ui::GlobalManager::Instance().GetText(
            record_->encrypted ? "STRID_ENCRYPTED" : "STRID_UNENCRYPTED"));
    }
}

void DeviceItem::ShowName() {
    if (auto* name = Find<ui::Label>("lbl_name")) name->SetText(GetDeviceName(*record_));
}

void DeviceItem::Retire() {
    if (record_->card == this) record_->card = nullptr;
    // Expires the weak flag, so holders such as the list's selection or a name editor see the card
    // as gone.
    ResetWeakFlag();
}

}  // namespace vaultora
