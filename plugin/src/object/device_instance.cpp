/*
 * Keeps the process-wide device pointer in an atomic, so the loader and every thread read the same
 * value.
 */
#include "object/device_instance.h"

#include <atomic>

namespace {
std::atomic<sealcore::InterfaceClass*> gDevice{nullptr};
}

sealcore::InterfaceClass* deviceInstance() {
    return gDevice.load();
}

void setDeviceInstance(sealcore::InterfaceClass* device) {
    gDevice.store(device);
}
