/*
 * Builds the ToolServices the real program runs with: the skin archive linked into the binary, a
 * session drive scanner, real sleeps, getenv, xdg-open for links, the platform's folder opener and
 * device watch, and ToolImageUpdater for the tool's copy on a drive.
 */
#include "app/tool_services.h"

#include <cstdlib>

#include "platform/open_for_user.h"
#include "platform/process.h"
#include "vaultora/tool_image_updater.h"
#include "vaultora_skin.h"

namespace vaultora {

ToolServices DefaultServices() {
    ToolServices s;
    // fromRawData does not copy, so the skin bytes point straight into the data linked into the
    // program.
    s.skin = QByteArray::fromRawData(reinterpret_cast<const char*>(vaultora_skin_begin),
                                     static_cast<int>(vaultora_skin_end - vaultora_skin_begin));
    s.driveScan = std::make_shared<SessionDriveScan>();
    s.sleep = RealSleep;
    s.driveWait = RealSleep;
    s.env = [](const char* name) -> const char* { return std::getenv(name); };
    s.openLink = [](const std::string& url) {
        return platform::process::startDetached({"xdg-open", url});
    };
    s.openFolder = [](const std::filesystem::path& folder) {
        return platform::openForUser(folder);
    };
    // Each call builds a fresh updater on the record it is given.
    s.updateToolOnDrive = [](const std::shared_ptr<ItemData>& record) {
        ToolImageUpdater(record).UpdateToolOnDrive();
    };
    s.presetToolImage = [](const std::shared_ptr<ItemData>& record) {
        return ToolImageUpdater(record).PresetToolImage();
    };
    s.openDeviceWatch = [] { return platform::openDeviceWatch(); };
    return s;
}

}  // namespace vaultora
