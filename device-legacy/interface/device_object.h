// The device object as the export hands it out, apart from the object's own
// header, which sees the newer library's interface as well.
#pragma once

#include "include/interface_class.h"

namespace glimora {

InterfaceClass* NewDeviceObject();

}  // namespace glimora
