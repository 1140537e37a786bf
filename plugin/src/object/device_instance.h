// The process-wide device object, made once when the plugin library is loaded
// and never destroyed. Null where no library made one (unit tests).
#pragma once

namespace sealcore {
class InterfaceClass;
}

sealcore::InterfaceClass* deviceInstance();
void setDeviceInstance(sealcore::InterfaceClass* device);
