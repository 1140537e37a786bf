// A command path as an object: how an ATA command, an NVMe admin command,
// IDENTIFY, a log page, FORMAT NVM, the vendor commands' timing and the
// standard firmware download reach a drive on that path (routes 0-8 of
// CommandPath), and how the drive is reached. The entry points of
// drive_commands.h look the route up once; a new command path is a new class
// here and a row in RouteFor. Callers ask a route what it carries, how the
// drive sits behind it or to do what differs, never which route it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "device/wire/drive_capacity.h"
#include "drive_commands.h"
#include "platform/status.h"

namespace sealcore {

// A time-out and a number of tries.
struct CommandTiming {
    uint8_t timeoutSeconds;
    int tries;
};

class CommandRoute {
  public:
    virtual ~CommandRoute() = default;

    // What the route carries: ATA commands (routes 0 and 1), NVMe admin
    // commands (2, 3, 4, 6, 7 and 8).
    virtual bool carriesAta() const { return false; }
    virtual bool carriesNvme() const { return false; }

    // How the drive is reached.
    // Through a USB bridge (0, 4, 7, 8): its commands travel in SCSI CDBs.
    virtual bool behindUsbBridge() const { return false; }
    // An INQUIRY that names this bridge means an NVMe drive behind it, which
    // the identification then looks for on the bridge routes (4 and 8; a
    // drive whose INQUIRY names the 0xEA/0xEB bridge is identified as ATA).
    virtual bool inquiryNamesNvme() const { return false; }
    // Through the system's own NVMe driver, the storage stack (2).
    virtual bool throughStorageStack() const { return false; }
    // Through a RAID driver (6), which talks to the drive for us.
    virtual bool behindRaidDriver() const { return false; }
    // The drive is opened by its interface path, not by its number (3).
    virtual bool opensByDevicePath() const { return false; }
    // The disk's PCIe link is the drive's own: no bridge or RAID driver
    // between (2 and 3).
    virtual bool showsPcieLink() const { return false; }
    // Whether the route has a device of its own to open (route 7 and no
    // route have none).
    virtual bool namesDevice() const { return true; }
    // How the drive is attached, for the "Interface" texts.
    virtual DriveInterface interface() const { return DriveInterface::Unknown; }

    // The commands. Each answers why it failed (drive_commands.h); a route
    // without the command fails with ENOTSUP and sends nothing.
    // One ATA command (the ATA routes).
    virtual platform::Status sendAta(const DriveHandle& drive, const AtaCommand& cmd,
                                     uint8_t* buffer, uint8_t timeoutSeconds, int tries) const;
    // One ATA command, one try, whose time-out reaches the request whole (a
    // security erase may run for hours).
    virtual platform::Status sendAtaOnce(const DriveHandle& drive, const AtaCommand& cmd,
                                         uint8_t* buffer, uint32_t timeoutSeconds) const;
    // One NVMe admin command with the route's time-out and tries (the NVMe routes).
    virtual platform::Status sendNvme(const DriveHandle& drive, const NvmeCommand& cmd,
                                      uint8_t* buffer, uint32_t length, uint8_t direction,
                                      NvmeCompletion* completion) const;
    // One NVMe admin command with the caller's time-out and tries, through the
    // route's transport (route 2: the storage stack's admin command). The
    // completion is filled where the transport has one.
    virtual platform::Status sendNvmeTimed(const DriveHandle& drive, const NvmeCommand& cmd,
                                           uint8_t* buffer, uint32_t length, uint8_t direction,
                                           uint8_t timeoutSeconds, int tries,
                                           NvmeCompletion* completion) const;
    virtual platform::Status identify(const DriveHandle& drive, uint8_t* buffer, uint32_t cns,
                                      uint32_t nsid) const;
    virtual platform::Status getLogPage(const DriveHandle& drive, uint8_t* buffer, uint32_t length,
                                        uint8_t logId, uint32_t extra,
                                        NvmeCompletion* completion) const;
    // 512-byte sectors: READ(10)/WRITE(10) (10 s, 4 tries), READ/WRITE DMA
    // EXT by the task file where the drive is attached directly (route 1).
    virtual platform::Status readSectors(const DriveHandle& drive, uint32_t lba, uint8_t* buffer,
                                         uint16_t sectors) const;
    virtual platform::Status writeSectors(const DriveHandle& drive, uint32_t lba,
                                          const uint8_t* buffer, uint16_t sectors) const;

    // FORMAT NVM as the device library sends it (routes 2, 3, 4 and 6).
    virtual platform::Status format(const DriveHandle& drive, const NvmeCommand& cmd,
                                    NvmeCompletion* completion) const;
    // FORMAT NVM as the older library's erase sends it: format's routes, and
    // the 0xE4/0xE5 bridge too (route 8), which the device library leaves alone.
    virtual platform::Status formatForOlderErase(const DriveHandle& drive, const NvmeCommand& cmd,
                                                 NvmeCompletion* completion) const {
        return format(drive, cmd, completion);
    }

    // The vendor code commands over NVMe (code writes and code downloads):
    // 30 s and 4 tries; a USB bridge gets each once.
    virtual CommandTiming vendorCodeTiming() const { return {30, 4}; }
    // The vendor data-out commands (0xC1); none on routes that do not carry
    // them (the ATA routes and the bridges of routes 7 and 8).
    virtual std::optional<CommandTiming> vendorDataTiming() const { return std::nullopt; }

    // The standard firmware download: the image in chunks (chunkSize 0: the
    // route's default; the ATA routes take the drive's own) and, with
    // activate, its activation. A failure carries the errno value of the
    // refused command and the text the older library's families log, then
    // what refused it; a route without a download fails with ENOTSUP, no text.
    virtual platform::Status downloadFirmware(const DriveHandle& drive, const uint8_t* image,
                                              size_t length, bool activate,
                                              uint32_t chunkSize) const;
    // Activates the firmware of the commit value's slot (commit action in
    // bits 3-5): the NVMe routes; the others fail without a command.
    virtual platform::Status activateFirmware(const DriveHandle& drive, uint8_t commitValue) const;
};

// The route of a command path; one that refuses everything for kPathNone and
// numbers no route has.
const CommandRoute& RouteFor(uint8_t commandPath);
// The route a handle's command path names.
inline const CommandRoute& RouteOf(const DriveHandle& drive) {
    return RouteFor(drive.commandPath);
}

}  // namespace sealcore
