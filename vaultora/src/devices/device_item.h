// One drive's card in the device list's carousel. It holds a share of the
// drive's record and is the record's card while it is in the carousel.
#pragma once

#include <memory>

#include "devices/swiper_wrapper.h"
#include "vaultora/item_data.h"

namespace vaultora {

class DeviceItem : public SwiperSlide {
  public:
    // Loads the card's form; the card takes no mouse input (its row does).
    explicit DeviceItem(std::shared_ptr<ItemData> record);
    ~DeviceItem() override;

    std::shared_ptr<ItemData> GetItemData() const { return record_; }
    // Shows the record: picture, model text, name and encryption state.
    void ShowRecord();
    void ShowName();
    // The card leaves the carousel: it is no longer the record's card, and
    // whatever holds its weak flag sees it gone from now on.
    void Retire();

  private:
    std::shared_ptr<ItemData> record_;
};

}  // namespace vaultora
