// The two drives of a data recovery, opened for it: the failing source and
// the target the caller named. The target is written only when it is still
// the drive the caller picked (same serial) and is not the source.
#pragma once

#include <memory>
#include <string>

#include "drive_commands.h"
#include "families/family_base.h"
#include "platform/storage.h"

namespace glimora {

struct RecoveryDrives {
    const DeviceEntry* sourceEntry = nullptr;
    const DeviceEntry* targetEntry = nullptr;
    std::unique_ptr<platform::StorageDevice> source;
    std::unique_ptr<platform::StorageDevice> target;
    DriveHandle Source() const;
    DriveHandle Target() const;
};

// Whether the opened disk is still the drive the entry lists: its serial
// number is the entry's (an entry without one matches nothing).
bool IsListedDrive(const DeviceEntry& entry, platform::StorageDevice* disk);

// Opens both drives; false with the reason in error.
bool OpenRecoveryDrives(const RecoveryRequest& request, RecoveryDrives& drives, std::string& error);

}  // namespace glimora
