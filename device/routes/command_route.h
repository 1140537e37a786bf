// A command path as an object: how an ATA command, an NVMe admin command,
// IDENTIFY, a log page and FORMAT NVM reach a drive on that path (routes 0-8
// of CommandPath). The entry points of drive_commands.h look the route up
// once; a new command path is a new class here and a row in RouteFor.
#pragma once

#include <cstdint>

#include "drive_capacity.h"
#include "drive_commands.h"

class CommandRoute {
  public:
    virtual ~CommandRoute() = default;

    // What the route is, for the callers that choose by it (never by number).
    // A route that carries ATA commands: SAT (route 0) or the task file (1).
    virtual bool carriesAta() const { return false; }
    virtual bool isSat() const { return false; }
    virtual bool isAtaDirect() const { return false; }
    // A route that carries NVMe admin commands (routes 2, 3, 4, 6, 7 and 8).
    virtual bool isNvme() const { return false; }
    virtual bool isNvmeStorage() const { return false; }    // the storage stack's (2)
    virtual bool isNvmeMiniport() const { return false; }   // "NvmeMini", opened by its path (3)
    virtual bool isIntelMiniport() const { return false; }  // "IntelNvm" (6)
    // NVMe behind a USB bridge (4, 7, 8), and which bridge.
    virtual bool isUsbNvmeBridge() const { return false; }
    virtual bool isJMicronBridge() const { return false; }
    virtual bool isEaBridge() const { return false; }
    virtual bool isRealtekBridge() const { return false; }
    // Whether the route has a device of its own to open (route 7 and no
    // route have none).
    virtual bool namesDevice() const { return true; }
    // How the drive is attached, for the "Interface" texts.
    virtual DriveInterface interface() const { return DriveInterface::Unknown; }

    // One ATA command (the ATA routes); false elsewhere.
    virtual bool sendAta(const DriveHandle& drive, const AtaCommand& cmd, uint8_t* buffer,
                         uint8_t timeoutSeconds, int tries) const;
    // One NVMe admin command with the route's time-out and tries (the NVMe
    // routes); false elsewhere.
    virtual bool sendNvme(const DriveHandle& drive, const NvmeCommand& cmd, uint8_t* buffer,
                          uint32_t length, uint8_t direction, NvmeCompletion* completion) const;
    // One NVMe admin command with the caller's time-out and tries, through the
    // route's transport (route 2: the storage stack's admin command); false on
    // routes without NVMe. The completion is filled where the transport has one.
    virtual bool sendNvmeTimed(const DriveHandle& drive, const NvmeCommand& cmd, uint8_t* buffer,
                               uint32_t length, uint8_t direction, uint8_t timeoutSeconds,
                               int tries, NvmeCompletion* completion) const;
    virtual bool identify(const DriveHandle& drive, uint8_t* buffer, uint32_t cns,
                          uint32_t nsid) const;
    virtual bool getLogPage(const DriveHandle& drive, uint8_t* buffer, uint32_t length,
                            uint8_t logId, uint32_t extra, NvmeCompletion* completion) const;
    virtual bool format(const DriveHandle& drive, const NvmeCommand& cmd,
                        NvmeCompletion* completion) const;
};

// The route of a command path; one that refuses everything for kPathNone and
// numbers no route has.
const CommandRoute& RouteFor(uint8_t commandPath);
// The route a handle's command path names.
inline const CommandRoute& RouteOf(const DriveHandle& drive) {
    return RouteFor(drive.commandPath);
}
