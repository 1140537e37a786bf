// The pages that unlock a drive and set, change and remove its password, as
// the device list and the detail page open them, and the result page that
// ends a password set or change.
#pragma once

#include <QString>
#include <memory>

#include "app/tool_services.h"
#include "device/bridge/refusal_count.h"
#include "password/result_view.h"
#include "vaultora/item_data.h"
#include "window/scene_view.h"

namespace vaultora {

SceneView* NewLoginView(std::shared_ptr<ItemData> record, const ToolServices& services,
                        sealcore::RefusalCount refusedBefore = {});
SceneView* NewPasswdInitView(std::shared_ptr<ItemData> record, const ToolServices& services);
SceneView* NewPasswdResetView(std::shared_ptr<ItemData> record, const ToolServices& services);
SceneView* NewPasswdClearView(std::shared_ptr<ItemData> record, const ToolServices& services);
// The forgotten-password format page; until it is built, its form with a working Back.
SceneView* NewFormatView(std::shared_ptr<ItemData> record, const ToolServices& services);

// After a password set or change: page leaves the stack, the retry page
// waits hidden in its place and the result page with texts comes on top.
// A notice goes to the main window's box as well, which stays when the
// drive is pulled and its pages close.
void ShowResultAbove(SceneView* page, std::shared_ptr<ItemData> record,
                     const ToolServices& services, const ResultTexts& texts);
// After a removal, or a set on the retry page: page stays hidden beneath the
// result page, whose notice goes to the main window's box as well.
void ShowResultNext(SceneView* page, const QString& form, const ResultTexts& texts);

}  // namespace vaultora
