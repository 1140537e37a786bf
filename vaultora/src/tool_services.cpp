#include "tool_services.h"

#include <cstdlib>
#include <thread>

#include "platform/process.h"
#include "vaultora_skin.h"

namespace vaultora {

ToolServices DefaultServices() {
    ToolServices s;
    s.skin = QByteArray::fromRawData(reinterpret_cast<const char*>(vaultora_skin_begin),
                                     static_cast<int>(vaultora_skin_end - vaultora_skin_begin));
    s.driveScan = std::make_shared<UsbDriveScan>();
    s.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    s.env = [](const char* name) -> const char* { return std::getenv(name); };
    s.openLink = [](const std::string& url) {
        return platform::process::startDetached({"xdg-open", url});
    };
    s.openDeviceWatch = [] { return platform::openDeviceWatch(); };
    return s;
}

}  // namespace vaultora
