#include "object/device_instance.h"

#include <atomic>

namespace {
std::atomic<InterfaceClass*> gDevice{nullptr};
}

InterfaceClass* deviceInstance() {
    return gDevice.load();
}

void setDeviceInstance(InterfaceClass* device) {
    gDevice.store(device);
}
