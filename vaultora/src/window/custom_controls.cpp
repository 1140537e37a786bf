/*
 * Maps a form's XML tag names to the tool's own control types, so forms can use them by name.
 */
#include "window/custom_controls.h"

#include "devices/swiper_box.h"
#include "pdf/pdf_view.h"

namespace vaultora {

ui::Control* CreateCustomControl(const QString& tag) {
    if (tag == "SwiperBox") return new SwiperBox;
    if (tag == "PDFView") return new PDFView;
    if (tag == "NullColorBox") return new NullColorBox;
    // nullptr means this factory does not make that tag.
    return nullptr;
}

ui::CreateControlCallback ControlFactory() {
    return [](const QString& tag) { return CreateCustomControl(tag); };
}

}  // namespace vaultora
