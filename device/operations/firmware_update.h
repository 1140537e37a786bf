// The bridge firmware update of a drive as one operation: through the drive's
// vendor-command object (bridge_firmware.h), answered as the interface's code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "device/bridge/bridge_firmware.h"
#include "device/report/operation_progress.h"
#include "device/table/device_table.h"
#include "device/transport/scsi_pass_through.h"
#include "platform/status.h"

namespace sealcore {

// What updateFw answers for an update result: 100102 written, 0 for nothing
// to do, 200126 otherwise.
int FirmwareUpdateErrorCode(uint8_t result);

// What an update that went through did.
enum class FirmwareOutcome { NothingToDo, Written };

class FirmwareUpdateOperation {
  public:
    explicit FirmwareUpdateOperation(OperationProgress progress) : progress_(std::move(progress)) {}

    // Updates the drive's bridge through its vendor-command object; fails
    // with 200121 when the drive does not open or its number names another
    // drive now, 200126 when the update failed. A package the update refuses
    // costs the drive no command.
    platform::Result<FirmwareOutcome> Run(const DeviceEntry& drive,
                                          const std::string& packagePath) const;

  private:
    OperationProgress progress_;
};

}  // namespace sealcore
