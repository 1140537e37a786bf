// The tool's own control types, made for the XML tags of its forms.
#pragma once

#include <QString>

#include "uikit/box.h"
#include "uikit/global_manager.h"

namespace vaultora {

// A plain box that forms can name; it behaves as the kit's box.
class NullColorBox : public ui::Box {
  public:
    NullColorBox() : ui::Box(ui::LayoutKind::kPlain) {}
};

// "SwiperBox", "PDFView" and "NullColorBox" (exact names); nullptr for any other tag.
ui::Control* CreateCustomControl(const QString& tag);

// The factory handed to the kit.
ui::CreateControlCallback ControlFactory();

}  // namespace vaultora
