// The carousel of drive cards. Until it is built, a plain row that holds
// the cards, so that the device list's form has its "swiper".
#pragma once

#include "uikit/box.h"

namespace vaultora {

class SwiperBox : public ui::HBox {};

}  // namespace vaultora
