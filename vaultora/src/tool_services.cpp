/*
 * Builds the program's real services: the skin archive linked into the binary, the drive scan,
 * real sleeps, getenv, a documents helper in the temp folder, and openers that hand files, folders
 * and links to the desktop.
 */
#include "tool_services.h"

#include <cstdlib>

#include "platform/open_for_user.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "vaultora_skin.h"

namespace vaultora {

ToolServices DefaultServices() {
    ToolServices s;
    // fromRawData wraps the linked bytes without copying them, which holds up only because the
    // skin symbols live as long as the program; the length is end minus begin.
    s.skin = QByteArray::fromRawData(reinterpret_cast<const char*>(vaultora_skin_begin),
                                     static_cast<int>(vaultora_skin_end - vaultora_skin_begin));
    s.driveScan = std::make_shared<SessionDriveScan>();
    s.sleep = RealSleep;
    s.driveWait = RealSleep;
    s.env = [](const char* name) -> const char* { return std::getenv(name); };
    s.documents = std::make_shared<OutsideDocuments>(
        platform::tempFolder(),
        [](const std::filesystem::path& file) { return platform::openForUser(file); });
    s.openLink = [](const std::string& url) {
        return platform::process::startDetached({"xdg-open", url});
    };
    s.openFolder = [](const std::filesystem::path& folder) {
        return platform::openForUser(folder);
    };
    s.openDeviceWatch = [] { return platform::openDeviceWatch(); };
    return s;
}

}  // namespace vaultora
