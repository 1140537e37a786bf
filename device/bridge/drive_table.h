// The refill of the drive table: which attached disks are the product's
// drives, their identity and their volumes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/format/filesystem_tools.h"
#include "device/table/device_table.h"
#include "device/wire/product_identity.h"
#include "platform/status.h"
#include "platform/storage.h"

namespace sealcore {

// Enumerates the disks and returns, in enumeration order, the accepted
// drives: USB disks that pass the bridge check, answer IDENTIFY and carry the
// product's serial-number and firmware prefixes. At most 16; each with at most
// 32 volumes. A drive that fails a test is skipped and the others are still
// listed. Fails, with the line to trace, only when the system's disks cannot
// be listed. Each disk is opened once: whileOpen, when given, is called with
// each accepted drive and its disk, still open, so the caller's own commands
// need no second open.
using AcceptedDriveVisitor = std::function<void(DeviceEntry&, platform::StorageDevice&)>;
platform::Status LoadDiskInformation(std::vector<std::shared_ptr<DeviceEntry>>& accepted,
                                     const AcceptedDriveVisitor& whileOpen = {});

}  // namespace sealcore
