/*
 * Makes the wake-up read of a physical disk's first sector into a local buffer.
 */
#include "commands/first_sector.h"

#include <array>
#include <cstdint>

#include "device/transport/scsi_pass_through.h"

namespace glimora {

void ReadFirstSector(int diskNumber) {
    if (diskNumber < 0) return;
    auto disk = sealcore::OpenPhysicalDrive(diskNumber);
    // A disk that does not open ends the call quietly.
    if (!disk) return;
    std::array<uint8_t, 512> sector{};
    (void)disk->readAt(0, sector.data(), sector.size());
}

}  // namespace glimora
