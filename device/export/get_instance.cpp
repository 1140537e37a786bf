// The library's one export.
#include <clocale>

#include "device/include/InterfaceClass.h"
#include "device/service/disk_magican.h"

extern "C" sealcore::InterfaceClass* getInstance() {
    std::setlocale(LC_ALL, "");
    // An exception must not cross into the caller; it gets null instead.
    try {
        return new sealcore::DiskMagican();
    } catch (...) {
        return nullptr;
    }
}
