// SMART of a drive: read afresh into a table of its own, which takes the
// place of the one the drive's entry keeps. A reader still holding the kept
// table never sees it change.
#pragma once

#include <memory>

#include "device/smart/smart_attribute_table.h"
#include "device/table/device_table.h"
#include "platform/status.h"

namespace sealcore {

using SmartTableRead = platform::Result<std::shared_ptr<SmartAttributeTable>>;

class SmartInfoOperation {
  public:
    // A fresh read, kept on the entry when it worked; the read's failure else.
    SmartTableRead Read(DeviceEntry& drive, int languageId) const;

    // The kept table read again as a new object (its earlier state carried
    // over) that takes the kept one's place, also when the read failed; a
    // fresh Read when none is kept.
    SmartTableRead Reload(DeviceEntry& drive, int languageId) const;
};

}  // namespace sealcore
