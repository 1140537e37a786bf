// What happens when the plugin library is loaded, before any call into it:
// the device object is made, once for the process, and kept until it ends.
#include "device/include/InterfaceClass.h"
#include "object/device_instance.h"
#include "object/notify_event.h"

namespace {

struct LoadTimeSetup {
    LoadTimeSetup() {
        static_cast<void>(NotifyEvent::eventType);
        setDeviceInstance(getInstance());
    }
};

const LoadTimeSetup gLoadTimeSetup;

}  // namespace
