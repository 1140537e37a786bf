/*
 * Maps a drive's command-path number to a stateless CommandRoute that carries ATA or NVMe commands
 * over one transport. RouteFor indexes a fixed table of shared static route objects. The base
 * class refuses every command through NotOnThisRoute, or ENOTSUP for a firmware download, except
 * sector reads and writes, which fall back to SCSI READ/WRITE(10). Each route overrides only what
 * its transport supports. The NVMe pass-through routes share NvmePassThroughRoute, which builds
 * identify and log-page commands and sends everything through one pass() that each subclass binds
 * to its own transport call.
 */
#include "command_route.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <vector>

#include "command_status.h"
#include "device/wire/controller_traits.h"
#include "device_sleep.h"
#include "route_firmware.h"
#include "scsi_pass_through.h"

namespace sealcore {

namespace {

using namespace std::chrono_literals;

// The time-out and tries NVMe commands get when the caller gives none: plain sends, formats, and
// identify on the routes that retry it.
constexpr uint8_t kNvmeTimeoutSeconds = 30;
constexpr int kNvmeTries = 4;

// Route 0: ATA through a USB bridge (SAT).
class SatRoute final : public CommandRoute {
  public:
    bool carriesAta() const override { return true; }
    bool behindUsbBridge() const override { return true; }
    DriveInterface interface() const override { return DriveInterface::UsbAta; }
    platform::Status sendAta(const DriveHandle& drive, const AtaCommand& cmd, uint8_t* buffer,
                             uint8_t timeoutSeconds, int tries) const override {
        // The caller's time-out and tries reach the SAT call unchanged.
        return AtaCommandSat(drive.device, cmd, buffer, timeoutSeconds, tries);
    }
    platform::Status sendAtaOnce(const DriveHandle& drive, const AtaCommand& cmd, uint8_t* buffer,
                                 uint32_t timeoutSeconds) const override {
        // The same SAT call as sendAta, fixed at one try.
        return AtaCommandSat(drive.device, cmd, buffer, timeoutSeconds, 1);
    }
    platform::Status identify(const DriveHandle& drive, uint8_t* buffer, uint32_t,
                              uint32_t) const override {
        // cns and nsid are not used on the ATA routes; the identify goes through SendDeviceCommand
        // into one sector of buffer.
        return SendDeviceCommand(drive, 0xEC, 0, 0, buffer, 1, kDataIn, 0xD0, 0xE0, 10, 4);
    }
    platform::Status downloadFirmware(const DriveHandle& drive, const uint8_t* image, size_t length,
                                      bool activate, uint32_t) const override {
        // The whole image goes to DownloadMicrocode in one call; the chunk size argument is not
        // used on ATA routes.
        return DownloadMicrocode(drive, image, length, activate);
    }
};

// Route 1: ATA directly attached; the task file carries no time-out or tries.
class AtaDirectRoute final : public CommandRoute {
  public:
    bool carriesAta() const override { return true; }
    DriveInterface interface() const override { return DriveInterface::SerialAta; }
    platform::Status sendAta(const DriveHandle& drive, const AtaCommand& cmd, uint8_t* buffer,
                             uint8_t, int) const override {
        // The time-out and tries are dropped here; a caller that needs a time-out on this route
        // must use sendAtaOnce.
        return AtaCommandDirect(drive.device, cmd, buffer);
    }
    platform::Status sendAtaOnce(const DriveHandle& drive, const AtaCommand& cmd, uint8_t* buffer,
                                 uint32_t timeoutSeconds) const override {
        // Builds the pass-through request itself so it can set the time-out the task-file call
        // cannot carry. It returns only the status part of SendAtaDirect's result.
        AtaPassThroughRequest request = BuildAtaPassThrough(cmd);
        request.timeOutValue = timeoutSeconds;
        return SendAtaDirect(drive.device, request, buffer).why;
    }
    platform::Status identify(const DriveHandle& drive, uint8_t* buffer, uint32_t,
                              uint32_t) const override {
        return SendDeviceCommand(drive, 0xEC, 0, 0, buffer, 1, kDataIn, 0xD0, 0xE0, 10, 4);
    }
    platform::Status readSectors(const DriveHandle& drive, uint32_t lba, uint8_t* buffer,
                                 uint16_t sectors) const override {
        // Reads over the task file instead of the base class's SCSI READ(10).
        AtaCommand cmd{0x25, 0, lba, sectors, kDataIn, 0, 0xE0};
        return AtaCommandDirect(drive.device, cmd, buffer);
    }
    platform::Status writeSectors(const DriveHandle& drive, uint32_t lba, const uint8_t* buffer,
                                  uint16_t sectors) const override {
        // Copies sectors * 512 bytes into a writable vector because AtaCommandDirect takes a
        // non-const buffer: 8 sectors copy 4096 bytes. A null buffer gives an empty vector.
        std::vector<uint8_t> data(buffer, buffer + (buffer ? size_t(sectors) * 512 : 0));
        AtaCommand cmd{0x35, 0, lba, sectors, kDataOut, 0, 0xE0};
        return AtaCommandDirect(drive.device, cmd, data.data());
    }
    platform::Status downloadFirmware(const DriveHandle& drive, const uint8_t* image, size_t length,
                                      bool activate, uint32_t) const override {
        return DownloadMicrocode(drive, image, length, activate);
    }
};

// Route 2: NVMe through the storage stack; identify and log pages by query.
class NvmeStorageRoute final : public CommandRoute {
  public:
    bool carriesNvme() const override { return true; }
    bool throughStorageStack() const override { return true; }
    bool showsPcieLink() const override { return true; }
    DriveInterface interface() const override { return DriveInterface::Nvme; }
    // This route's vendor-data timing is {10, 4}, against {30, 4} on routes 3 and 6 and {30, 3} on
    // route 4.
    std::optional<CommandTiming> vendorDataTiming() const override { return CommandTiming{10, 4}; }
    platform::Status sendNvme(const DriveHandle& drive, const NvmeCommand& cmd, uint8_t* buffer,
                              uint32_t length, uint8_t direction, NvmeCompletion*) const override {
        // Controllers whose traits ask for plain storage commands get the basic call with its own
        // timing. All others get the extended call with this file's 30-second time-out and 4
        // tries. No completion is filled on this route.
        if (TraitsOfController(drive.controllerCode).plainStorageCommands) {
            return StorageProtocolCommand(drive.device, cmd, buffer, length, direction);
        }
        return StorageProtocolCommandEx(drive.device, cmd, buffer, length, direction, 0,
                                        kNvmeTimeoutSeconds, kNvmeTries);
    }
    platform::Status sendNvmeTimed(const DriveHandle& drive, const NvmeCommand& cmd,
                                   uint8_t* buffer, uint32_t length, uint8_t direction,
                                   uint8_t timeoutSeconds, int tries,
                                   NvmeCompletion*) const override {
        return StorageProtocolCommandEx(drive.device, cmd, buffer, length, direction, 0,
                                        timeoutSeconds, tries);
    }
    platform::Status identify(const DriveHandle& drive, uint8_t* buffer, uint32_t cns,
                              uint32_t nsid) const override {
        platform::Status last;
        // Identify here is a storage query, not a pass-through: up to 5 attempts, each followed by
        // a 100 ms pause, even a successful one. It returns the first success or the last failure.
        // Only the low two bits of cns are sent, so cns 5 is asked as 1.
        for (int attempt = 0; attempt < 5; ++attempt) {
            last =
                StorageQueryProtocolData(drive.device, 1, cns & 3, nsid, buffer, kNvmeIdentifySize);
            DeviceSleep(100ms);
            if (last) return last;
        }
        return last;
    }
    platform::Status getLogPage(const DriveHandle& drive, uint8_t* buffer, uint32_t length,
                                uint8_t logId, uint32_t extra, NvmeCompletion*) const override {
        // The query buffer is rounded up to whole 4096-byte units: a 512-byte page asks for 4096,
        // a 4097-byte one for 8192. Only length bytes are copied back into buffer.
        std::vector<uint8_t> page((length + 4095) / 4096 * 4096, 0);
        if (platform::Status s = StorageQueryProtocolData(
                drive.device, 2, logId, extra, page.data(), static_cast<uint32_t>(page.size()));
            !s) {
            return s;
        }
        std::memcpy(buffer, page.data(), length);
        return platform::Status::success();
    }
    platform::Status format(const DriveHandle& drive, const NvmeCommand& cmd,
                            NvmeCompletion*) const override {
        // Format goes through the drive's second handle rather than device, with no data phase.
        return StorageProtocolCommand(drive.second, cmd, nullptr, 0, kNoData);
    }
    platform::Status downloadFirmware(const DriveHandle& drive, const uint8_t* image, size_t length,
                                      bool activate, uint32_t chunkSize) const override {
        // Firmware goes through the storage-stack download and commit helpers, with the caller's
        // chunk size.
        return DownloadThroughStorageStack(drive, image, length, activate, chunkSize);
    }
    platform::Status activateFirmware(const DriveHandle& drive,
                                      uint8_t commitValue) const override {
        return CommitThroughStorageStack(drive, commitValue);
    }
};

// The NVMe routes that carry a whole admin command through one pass-through
// call: the two miniport interfaces and the three USB bridges.
class NvmePassThroughRoute : public CommandRoute {
  public:
    bool carriesNvme() const override { return true; }
    platform::Status sendNvme(const DriveHandle& drive, const NvmeCommand& cmd, uint8_t* buffer,
                              uint32_t length, uint8_t direction,
                              NvmeCompletion* completion) const override {
        // Plain sends use the file-wide time-out and tries, and pass the completion on only where
        // reportsCompletion() is true. sendNvmeTimed below always passes it.
        return pass(drive.device, cmd, buffer, length, direction, kNvmeTimeoutSeconds, kNvmeTries,
                    reportsCompletion() ? completion : nullptr);
    }
    platform::Status sendNvmeTimed(const DriveHandle& drive, const NvmeCommand& cmd,
                                   uint8_t* buffer, uint32_t length, uint8_t direction,
                                   uint8_t timeoutSeconds, int tries,
                                   NvmeCompletion* completion) const override {
        return pass(drive.device, cmd, buffer, length, direction, timeoutSeconds, tries,
                    completion);
    }
    platform::Status identify(const DriveHandle& drive, uint8_t* buffer, uint32_t cns,
                              uint32_t nsid) const override {
        // Uses identifyTries(): one try by default, four on routes 3 and 6, so the USB bridge
        // routes identify once.
        return pass(drive.device, NvmeIdentifyCommand(cns, nsid), buffer, kNvmeIdentifySize,
                    kDataIn, kNvmeTimeoutSeconds, identifyTries(), nullptr);
    }
    platform::Status getLogPage(const DriveHandle& drive, uint8_t* buffer, uint32_t length,
                                uint8_t logId, uint32_t extra,
                                NvmeCompletion* completion) const override {
        // The log-page command is built with intelLogPage(), which is true only on route 6. It
        // then goes through sendNvme, so it gets the default timing and the completion rule.
        const NvmeCommand cmd = NvmeGetLogPageCommand(logId, length, extra, intelLogPage());
        return sendNvme(drive, cmd, buffer, length, kDataIn, completion);
    }
    platform::Status activateFirmware(const DriveHandle& drive,
                                      uint8_t commitValue) const override {
        // Passes *this so the commit helper can send through this route's own methods.
        return CommitThroughPassThrough(*this, drive, commitValue);
    }

  protected:
    // Each subclass binds this to its transport call. Formats call it with null data, length 0 and
    // kNoData.
    virtual platform::Status pass(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                                  uint32_t length, uint8_t direction, uint8_t timeoutSeconds,
                                  int tries, NvmeCompletion* completion) const = 0;
    // Hooks with defaults, overridden only where a route differs: one identify try, no completion
    // on plain sends, no Intel log-page form.
    virtual int identifyTries() const { return 1; }
    virtual bool reportsCompletion() const { return false; }
    virtual bool intelLogPage() const { return false; }
};

// Route 3: the "NvmeMini" miniport interface.
class NvmeMiniRoute final : public NvmePassThroughRoute {
  public:
    bool opensByDevicePath() const override { return true; }
    bool showsPcieLink() const override { return true; }
    DriveInterface interface() const override { return DriveInterface::Nvme; }
    platform::Status format(const DriveHandle& drive, const NvmeCommand& cmd,
                            NvmeCompletion*) const override {
        // Format sends no data and asks for no completion, although plain sends on this route
        // report one.
        return pass(drive.device, cmd, nullptr, 0, kNoData, kNvmeTimeoutSeconds, kNvmeTries,
                    nullptr);
    }
    std::optional<CommandTiming> vendorDataTiming() const override { return CommandTiming{30, 4}; }
    platform::Status downloadFirmware(const DriveHandle& drive, const uint8_t* image, size_t length,
                                      bool activate, uint32_t chunkSize) const override {
        // Downloads through this route's methods in pieces of 0x20000 = 131072 bytes with 4 tries.
        // The text formats an identify error during the download.
        return DownloadThroughPassThrough(
            *this, drive, image, length, activate, chunkSize,
            {0x20000, kNvmeTries, "DownloadScanCode-->IdentifyDevice error, errcode:%d"});
    }

  protected:
    platform::Status pass(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                          uint32_t length, uint8_t direction, uint8_t timeoutSeconds, int tries,
                          NvmeCompletion* completion) const override {
        return NvmeMiniportPassThrough(device, cmd, data, length, direction, 0, timeoutSeconds,
                                       tries, completion);
    }
    int identifyTries() const override { return kNvmeTries; }
    bool reportsCompletion() const override { return true; }
};

// Route 6: the "IntelNvm" miniport interface.
class IntelNvmRoute final : public NvmePassThroughRoute {
  public:
    bool behindRaidDriver() const override { return true; }
    platform::Status format(const DriveHandle& drive, const NvmeCommand& cmd,
                            NvmeCompletion*) const override {
        // Like route 2, format goes through the drive's second handle.
        return pass(drive.second, cmd, nullptr, 0, kNoData, kNvmeTimeoutSeconds, kNvmeTries,
                    nullptr);
    }
    std::optional<CommandTiming> vendorDataTiming() const override { return CommandTiming{30, 4}; }
    platform::Status downloadFirmware(const DriveHandle& drive, const uint8_t* image, size_t length,
                                      bool activate, uint32_t chunkSize) const override {
        // Download and activation use the RAID-driver helpers instead of the shared pass-through
        // ones; only the download gets *this.
        return DownloadThroughRaidDriver(*this, drive, image, length, activate, chunkSize);
    }
    platform::Status activateFirmware(const DriveHandle& drive,
                                      uint8_t commitValue) const override {
        return ActivateThroughRaidDriver(drive, commitValue);
    }

  protected:
    platform::Status pass(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                          uint32_t length, uint8_t direction, uint8_t timeoutSeconds, int tries,
                          NvmeCompletion* completion) const override {
        return IntelNvmPassThrough(device, cmd, data, length, direction, 0, timeoutSeconds, tries,
                                   completion);
    }
    int identifyTries() const override { return kNvmeTries; }
    // The only route that asks for the Intel log-page form.
    bool intelLogPage() const override { return true; }
};

// The NVMe routes through a USB bridge's vendor CDBs (4, 7, 8): the vendor
// code commands go once, the firmware in pieces of 0x4000 bytes.
class UsbBridgeRoute : public NvmePassThroughRoute {
  public:
    bool behindUsbBridge() const override { return true; }
    DriveInterface interface() const override { return DriveInterface::UsbNvme; }
    CommandTiming vendorCodeTiming() const override { return {30, 1}; }
    platform::Status downloadFirmware(const DriveHandle& drive, const uint8_t* image, size_t length,
                                      bool activate, uint32_t chunkSize) const override {
        // Pieces of 0x4000 = 16384 bytes, one eighth of route 3's, with one try each.
        return DownloadThroughPassThrough(
            *this, drive, image, length, activate, chunkSize,
            {0x4000, 1, "DownloadScanCode-->IdentifyDevice error, errcode=%d"});
    }
};

// Route 4: a USB bridge with 0xA1 CDBs.
class JMicronRoute final : public UsbBridgeRoute {
  public:
    bool inquiryNamesNvme() const override { return true; }
    std::optional<CommandTiming> vendorDataTiming() const override { return CommandTiming{30, 3}; }
    // The bridge wants a data-in phase even for the format.
    platform::Status format(const DriveHandle& drive, const NvmeCommand& cmd,
                            NvmeCompletion* completion) const override {
        // Sends a zeroed 512-byte scratch buffer as data-in through the drive's second handle,
        // with the 30-second time-out and 3 tries. The true argument matches what pass() gives.
        std::vector<uint8_t> scratch(512, 0);
        return JMicronNvmePassThrough(drive.second, cmd, scratch.data(), 512, kDataIn, true,
                                      kNvmeTimeoutSeconds, 3, completion);
    }

  protected:
    platform::Status pass(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                          uint32_t length, uint8_t direction, uint8_t timeoutSeconds, int tries,
                          NvmeCompletion* completion) const override {
        return JMicronNvmePassThrough(device, cmd, data, length, direction, true, timeoutSeconds,
                                      tries, completion);
    }
};

// Route 7: a USB bridge with 0xEA/0xEB CDBs.
class BridgeEaRoute final : public UsbBridgeRoute {
  public:
    // Reports that it does not name the device, as NoRoute does.
    bool namesDevice() const override { return false; }

  protected:
    platform::Status pass(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                          uint32_t length, uint8_t direction, uint8_t timeoutSeconds, int tries,
                          NvmeCompletion* completion) const override {
        return BridgeEaNvmePassThrough(device, cmd, data, length, direction, 0, timeoutSeconds,
                                       tries, completion);
    }
};

// Route 8: a USB bridge with 0xE4/0xE5 CDBs.
class RealtekRoute final : public UsbBridgeRoute {
  public:
    bool inquiryNamesNvme() const override { return true; }
    // The bridge wants a data-in phase for the format, as route 4's does.
    platform::Status formatForOlderErase(const DriveHandle& drive, const NvmeCommand& cmd,
                                         NvmeCompletion* completion) const override {
        std::vector<uint8_t> scratch(512, 0);
        // The same scratch-buffer format as route 4, but on drive.device instead of the second
        // handle.
        return RealtekNvmePassThrough(drive.device, cmd, scratch.data(), 512, kDataIn, 0,
                                      kNvmeTimeoutSeconds, 3, completion);
    }

  protected:
    platform::Status pass(DeviceHandle device, const NvmeCommand& cmd, uint8_t* data,
                          uint32_t length, uint8_t direction, uint8_t timeoutSeconds, int tries,
                          NvmeCompletion* completion) const override {
        return RealtekNvmePassThrough(device, cmd, data, length, direction, 0, timeoutSeconds,
                                      tries, completion);
    }
};

// kPathNone and numbers no route has.
class NoRoute final : public CommandRoute {
  public:
    // Carries nothing: every command gets the base class's refusal, except sector reads and
    // writes, which still try SCSI.
    bool namesDevice() const override { return false; }
};

}  // namespace

platform::Status CommandRoute::sendAta(const DriveHandle&, const AtaCommand&, uint8_t*, uint8_t,
                                       int) const {
    // Each base refusal names the kind of command, so a caller's error reads as that command not
    // being carried on this route.
    return NotOnThisRoute("an ATA command");
}

platform::Status CommandRoute::sendNvme(const DriveHandle&, const NvmeCommand&, uint8_t*, uint32_t,
                                        uint8_t, NvmeCompletion*) const {
    return NotOnThisRoute("an NVMe command");
}

platform::Status CommandRoute::sendNvmeTimed(const DriveHandle&, const NvmeCommand&, uint8_t*,
                                             uint32_t, uint8_t, uint8_t, int,
                                             NvmeCompletion*) const {
    return NotOnThisRoute("an NVMe command");
}

platform::Status CommandRoute::identify(const DriveHandle&, uint8_t*, uint32_t, uint32_t) const {
    return NotOnThisRoute("IDENTIFY");
}

platform::Status CommandRoute::getLogPage(const DriveHandle&, uint8_t*, uint32_t, uint8_t, uint32_t,
                                          NvmeCompletion*) const {
    return NotOnThisRoute("an NVMe log page");
}

platform::Status CommandRoute::sendAtaOnce(const DriveHandle&, const AtaCommand&, uint8_t*,
                                           uint32_t) const {
    return NotOnThisRoute("an ATA command");
}

platform::Status CommandRoute::readSectors(const DriveHandle& drive, uint32_t lba, uint8_t* buffer,
                                           uint16_t sectors) const {
    // The fallback for routes without their own sector access: SCSI READ(10) and WRITE(10) on the
    // device handle.
    return ScsiRead10(drive.device, lba, buffer, sectors, false, 10, 4);
}

platform::Status CommandRoute::writeSectors(const DriveHandle& drive, uint32_t lba,
                                            const uint8_t* buffer, uint16_t sectors) const {
    return ScsiWrite10(drive.device, lba, buffer, sectors, false, 10, 4);
}

platform::Status CommandRoute::format(const DriveHandle&, const NvmeCommand&,
                                      NvmeCompletion*) const {
    return NotOnThisRoute("FORMAT NVM");
}

platform::Status CommandRoute::downloadFirmware(const DriveHandle&, const uint8_t*, size_t, bool,
                                                uint32_t) const {
    // No text: the families' line reads as it did for a route without a download.
    return platform::Status::failure(ENOTSUP);
}

platform::Status CommandRoute::activateFirmware(const DriveHandle&, uint8_t) const {
    return NotOnThisRoute("a firmware activation");
}

// The static locals are built once on first use and live for the whole program, so callers may
// keep the returned reference.
const CommandRoute& RouteFor(uint8_t commandPath) {
    static const SatRoute sat;
    static const AtaDirectRoute ataDirect;
    static const NvmeStorageRoute nvmeStorage;
    static const NvmeMiniRoute nvmeMini;
    static const JMicronRoute jmicron;
    static const NoRoute none;
    static const IntelNvmRoute intelNvm;
    static const BridgeEaRoute bridgeEa;
    static const RealtekRoute realtek;
    // Array position is the command-path number: index 5 is NoRoute, and index 8 is the last
    // entry.
    static const CommandRoute* const kRoutes[] = {
        &sat, &ataDirect, &nvmeStorage, &nvmeMini, &jmicron, &none, &intelNvm, &bridgeEa, &realtek};
    // Path 5 and every number from 9 up get the same NoRoute object.
    return commandPath < std::size(kRoutes) ? *kRoutes[commandPath] : none;
}

}  // namespace sealcore
