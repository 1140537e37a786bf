/*
 * Maps a form's tag name to a new control of the matching custom type, or nullptr for any other
 * tag, and wraps that lookup as the toolkit's creation callback.
 */
#include "custom_controls.h"

#include "pdf_view.h"
#include "swiper_box.h"

namespace vaultora {

ui::Control* CreateCustomControl(const QString& tag) {
    if (tag == "SwiperBox") return new SwiperBox;
    if (tag == "PDFView") return new PDFView;
    if (tag == "NullColorBox") return new NullColorBox;
    return nullptr;
}

ui::CreateControlCallback ControlFactory() {
    return [](const QString& tag) { return CreateCustomControl(tag); };
}

}  // namespace vaultora
