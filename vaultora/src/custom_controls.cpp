#include "custom_controls.h"

#include "pdf_view.h"
#include "swiper_box.h"

namespace vaultora {

ui::Control* CreateCustomControl(const QString& tag,
                                 const std::shared_ptr<OutsideDocuments>& documents) {
    if (tag == "SwiperBox") return new SwiperBox;
    if (tag == "PDFView") return new PDFView(documents);
    if (tag == "NullColorBox") return new NullColorBox;
    return nullptr;
}

ui::CreateControlCallback ControlFactory(std::shared_ptr<OutsideDocuments> documents) {
    return [documents](const QString& tag) { return CreateCustomControl(tag, documents); };
}

}  // namespace vaultora
