// The two drives of a data recovery, opened for it: the failing source and
// the target the caller named. The target is written only when it is still
// the drive the caller picked (same serial) and is not the source.
#pragma once

#include <memory>
#include <string>

#include "device/transport/drive_commands.h"
#include "families/base/family_base.h"
#include "platform/storage.h"

namespace glimora {

struct RecoveryDrives {
    RecoveryDrives() = default;
    ~RecoveryDrives() { Release(); }
    RecoveryDrives(RecoveryDrives&&) = default;
    RecoveryDrives& operator=(RecoveryDrives&& other) {
        Release();
        sourceEntry = other.sourceEntry;
        targetEntry = other.targetEntry;
        source = std::move(other.source);
        target = std::move(other.target);
        locked = other.locked;
        other.locked = false;
        return *this;
    }

    const DeviceEntry* sourceEntry = nullptr;
    const DeviceEntry* targetEntry = nullptr;
    std::unique_ptr<platform::StorageDevice> source;
    std::unique_ptr<platform::StorageDevice> target;
    sealcore::DriveHandle Source() const;
    sealcore::DriveHandle Target() const;

    // Both drives for exclusive use (their volumes unmounted), as an erase
    // takes its drive; fails with the reason when a volume is in use, and
    // then neither is held.
    platform::Status Lock();
    // Lets go of what Lock took; the drives stay open.
    void Release();

  private:
    bool locked = false;
};

// Whether the opened disk is still the drive the entry lists: its serial
// number is the entry's (an entry without one matches nothing).
bool IsListedDrive(const DeviceEntry& entry, platform::StorageDevice* disk);

// Opens both drives and takes them for exclusive use (Lock); fails with the
// reason the recovery's status shows.
platform::Status OpenRecoveryDrives(const RecoveryRequest& request, RecoveryDrives& drives);

}  // namespace glimora
