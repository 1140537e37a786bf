// The library's one export: a new, independent device object at every call.
#include "include/InterfaceClass.h"
#include "interface/device_object.h"

extern "C" __attribute__((visibility("default"))) glimora::InterfaceClass* getInstance() {
    return glimora::NewDeviceObject();
}
