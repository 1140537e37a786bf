// The pages that unlock a drive and set, change and remove its password, as
// the device list and the detail page open them. Until those pages are built
// each is its form with the drive's picture, name and model, and a working
// Back; their own actions do nothing yet.
#pragma once

#include <memory>

#include "item_data.h"
#include "scene_view.h"
#include "tool_services.h"

namespace vaultora {

SceneView* NewLoginView(std::shared_ptr<ItemData> record, const ToolServices& services);
SceneView* NewPasswdInitView(std::shared_ptr<ItemData> record, const ToolServices& services);
SceneView* NewPasswdResetView(std::shared_ptr<ItemData> record, const ToolServices& services);
SceneView* NewPasswdClearView(std::shared_ptr<ItemData> record, const ToolServices& services);

}  // namespace vaultora
