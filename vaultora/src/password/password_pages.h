// The pages that unlock a drive and set, change and remove its password, as
// the device list and the detail page open them, and the result page that
// ends a password set or change.
#pragma once

#include <QString>
#include <memory>

#include "app/tool_services.h"
#include "vaultora/item_data.h"
#include "window/scene_view.h"

namespace vaultora {

SceneView* NewLoginView(std::shared_ptr<ItemData> record, const ToolServices& services);
SceneView* NewPasswdInitView(std::shared_ptr<ItemData> record, const ToolServices& services);
SceneView* NewPasswdResetView(std::shared_ptr<ItemData> record, const ToolServices& services);
SceneView* NewPasswdClearView(std::shared_ptr<ItemData> record, const ToolServices& services);
// The forgotten-password format page; until it is built, its form with a working Back.
SceneView* NewFormatView(std::shared_ptr<ItemData> record, const ToolServices& services);

// After a password set or change: page leaves the stack, the retry page
// waits hidden in its place and the result page with step2TextId comes on top.
void ShowResultAbove(SceneView* page, std::shared_ptr<ItemData> record,
                     const ToolServices& services, const QString& step2TextId);

}  // namespace vaultora
