// The library's one export: a new, independent device object at every call.
#include "InterfaceClass.h"
#include "interface/disk_magican.h"

extern "C" __attribute__((visibility("default"))) glimora::InterfaceClass* getInstance() {
    return new glimora::DiskMagican();
}
