/*
 * Identifies one opened drive and settles the route its commands take. IdentifyDisk chooses by the
 * entry's route. On ATA routes behind a USB bridge it first sends a SCSI INQUIRY to see whether
 * the bridge hides an NVMe drive. Storage-stack routes go to NVMe identify, and the RAID route
 * tries NVMe, then SATA. IdentifyNvmeDisk walks its own fallback routes, some of which reopen the
 * disk by device path through OpenDevicePath.
 */
#include "identify/drive_identify.h"

#include <strings.h>

#include <array>
#include <cerrno>
#include <vector>

#include "commands/drive_error.h"
#include "commands/first_sector.h"
#include "device/report/device_failure.h"
#include "device/report/trace_log.h"
#include "device/transport/command_route.h"
#include "device/transport/command_status.h"
#include "device/transport/scsi_pass_through.h"
#include "device/wire/nvme_commands.h"
#include "device/wire/text_codec.h"
#include "health/pcie_link.h"
#include "platform/enumeration.h"
#include "table/entry_identity.h"

namespace glimora {
namespace {

constexpr size_t kInquiryLength = 64;

// The brand's USB drives that answer with the brand as vendor: their product
// texts select the Realtek-type route.
constexpr const char* kBrandVendor = "Tamrin  ";
// Each product is matched right after the eight-character vendor text at byte 8, the INQUIRY
// vendor field, so the product lines up with the product field at byte 16.
constexpr const char* kBrandUsbProducts[] = {"Portable SSD", "Pocket SSD", "Travel SSD"};

// Compares text against data at offset, ignoring case; a text that would run past length is no
// match.
bool SameText(const uint8_t* data, size_t length, size_t offset, const std::string& text) {
    if (offset + text.size() > length) return false;
    return strncasecmp(reinterpret_cast<const char*>(data + offset), text.c_str(), text.size()) ==
           0;
}

int LastError(sealcore::DeviceHandle device) {
    return DriveErrorCode(device);
}
int LastError(const DriveAccess& drive) {
    return LastError(drive.device.get());
}

void SetPath(DriveAccess& drive, DeviceEntry& entry, uint8_t path) {
    SetCommandPath(drive.handle, entry, path);
}

}  // namespace

// Takes ownership of the newly opened device, replacing any device still held, and points both
// handle members at it. A failed open leaves them null, which callers test through device.
void DriveAccess::Reopen(std::unique_ptr<platform::StorageDevice> opened) {
    device = std::move(opened);
    handle.device = device.get();
    handle.second = device.get();
}

// The tests run in order and the first match wins. Bridge names in the text from byte 8 give 4 or
// 8, and the brand word at the product field gives 8. Only then do the bytes at 36 and 37, past
// the 36-byte standard part, give 7 or 4; data shorter than 38 bytes, or anything else, gives 0.
uint8_t BridgeTypeFromInquiry(const uint8_t* q, size_t length) {
    if (SameText(q, length, 8, "JMicron Generic") || SameText(q, length, 8, "General")) return 4;
    if (SameText(q, length, 8, "Realtek RTL9210")) return 8;
    for (const char* product : kBrandUsbProducts) {
        if (SameText(q, length, 8, std::string(kBrandVendor) + product)) return 8;
    }
    if (SameText(q, length, 16, kBrandWord)) return 8;
    if (length < 38) return 0;
    if (q[36] == 0x60 && q[37] == 0x23) return 7;
    if (q[36] == '0' && q[37] == '5') return 4;
    return 0;
}

uint8_t DetectBridgeType(sealcore::DeviceHandle device) {
    uint8_t cdb[16] = {};
    // 0x12 is the SCSI INQUIRY operation code, and byte 4 holds its allocation length. A failed
    // INQUIRY reads as type 0.
    cdb[0] = 0x12;
    cdb[4] = uint8_t(kInquiryLength);
    std::array<uint8_t, kInquiryLength> inquiry{};
    if (!sealcore::ScsiPassThroughIn(device, cdb, sizeof cdb, inquiry.data(), inquiry.size(), 10,
                                     4)) {
        return 0;
    }
    return BridgeTypeFromInquiry(inquiry.data(), inquiry.size());
}

platform::Status IdentifySataDisk(DriveAccess& drive, DeviceEntry& entry) {
    return IdentifySataDisk(drive.handle, entry);
}

platform::Status IdentifyNvmeDisk(DriveAccess& drive, DeviceEntry& entry,
                                  const std::string& instance) {
    std::vector<uint8_t> id(sealcore::kNvmeIdentifySize);
    auto identify = [&] { return sealcore::IdentifyDevice(drive.handle, id.data(), 1, 0); };
    platform::Status done = identify();
    // Each fallback runs only while no try has succeeded, starting with the two bridge routes on
    // the same handle.
    for (uint8_t path : {sealcore::kPathBridgeEa, sealcore::kPathRealtek}) {
        if (done) break;
        SetPath(drive, entry, path);
        done = identify();
    }
    // The miniport and 0xA1 bridge routes take the disk opened by its path.
    for (uint8_t path : {sealcore::kPathNvmeMini, sealcore::kPathJMicron}) {
        if (done) break;
        // The old device is closed before reopening. If no disk matches the path, the try fails
        // with ENODEV and the next route reopens again.
        drive.Close();
        drive.Reopen(OpenDevicePath(entry.devicePath));
        SetPath(drive, entry, path);
        done = drive.device ? identify()
                            : platform::Status::failure(ENODEV, "no disk at the device path");
    }
    if (!done) {
        sealcore::TraceLog(sealcore::kTraceDetail, "Identify data error, errcode = %d\n",
                           LastError(drive));
        sealcore::TraceFailure(sealcore::Because("IdentifyNvmeDisk", done));
        return done;
    }
    FillFromNvmeIdentify(entry, id.data());
    auto size = drive.device->capacityBytes();
    // Capacity is counted in 512-byte sectors: 512110190592 bytes give 1000215216, and a failed
    // size query gives 0.
    entry.totalSectors = size ? size.value / 512 : 0;
    // The links are cleared first, so a route that shows no PCIe link leaves them empty instead of
    // keeping older text.
    entry.currentLink.clear();
    entry.supportedLink.clear();
    if (sealcore::RouteFor(entry.commandPath).showsPcieLink()) {
        const PcieLink link = GetPcieLink(instance);
        entry.currentLink = PcieLinkText(link.currentSpeed, link.currentWidth);
        entry.supportedLink = PcieLinkText(link.maxSpeed, link.maxWidth);
    }
    return done;
}

platform::Status IdentifyDisk(DriveAccess& drive, DeviceEntry& entry, const std::string& instance) {
    platform::Status done;
    const sealcore::CommandRoute& route = sealcore::RouteFor(entry.commandPath);
    if (route.carriesAta()) {
        // Behind a USB bridge the drive may be an NVMe one: INQUIRY says.
        const bool nvmeBehind =
            route.behindUsbBridge() &&
            sealcore::RouteFor(DetectBridgeType(drive.handle.device)).inquiryNamesNvme();
        // When the bridge type's route names NVMe, three bridge routes are tried in turn, each
        // through IdentifyNvmeDisk with its own fallbacks; otherwise the drive is identified as
        // SATA.
        if (nvmeBehind) {
            SetPath(drive, entry, sealcore::kPathJMicron);
            done = IdentifyNvmeDisk(drive, entry, instance);
            for (uint8_t path : {sealcore::kPathBridgeEa, sealcore::kPathRealtek}) {
                if (done) break;
                SetPath(drive, entry, path);
                done = IdentifyNvmeDisk(drive, entry, instance);
            }
            if (!done) {
                sealcore::TraceLog(sealcore::kTraceError,
                                   "Identify(SATA) data for phydrive%d error, errcode=%d\n",
                                   entry.physicalNumber, LastError(drive));
            }
        } else {
            done = IdentifySataDisk(drive, entry);
        }
    } else if (route.throughStorageStack()) {
        ReadFirstSector(entry.physicalNumber);
        done = IdentifyNvmeDisk(drive, entry, instance);
        if (!done) {
            sealcore::TraceLog(sealcore::kTraceError,
                               "Identify(SATA) data for phydrive%d error, errcode=%d\n",
                               entry.physicalNumber, LastError(drive));
        }
    } else if (route.behindRaidDriver()) {
        // The RAID driver holds SATA drives as well.
        done = IdentifyNvmeDisk(drive, entry, instance);
        if (!done) {
            sealcore::TraceLog(sealcore::kTraceProgress, "Identify(IRST_SATA).\n");
            // Falling back to SATA moves the entry to kPathSat and reopens the disk by its
            // physical number, because the NVMe tries may have reopened it by device path.
            SetPath(drive, entry, sealcore::kPathSat);
            drive.Close();
            drive.Reopen(sealcore::OpenPhysicalDrive(entry.physicalNumber));
            done = drive.device ? IdentifySataDisk(drive, entry)
                                : platform::Status::failure(ENODEV, "the disk did not open again");
            if (!done) {
                sealcore::TraceLog(sealcore::kTraceError,
                                   "Identify data for phydrive%d error, errcode=%d\n",
                                   entry.physicalNumber, LastError(drive));
            }
        }
    } else {
        // Other routes are neither identified nor traced; they report success with the entry
        // untouched.
        return platform::Status::success();
    }
    if (done) {
        sealcore::TraceLog(sealcore::kTraceDetail, "Physcialdrive%d transmode = %s\n",
                           entry.physicalNumber, sealcore::WideToAnsi(entry.currentLink).c_str());
        sealcore::TraceLog(sealcore::kTraceDetail, "Physcialdrive%d SupportedMode = %s\n",
                           entry.physicalNumber, sealcore::WideToAnsi(entry.supportedLink).c_str());
    }
    return done;
}

// Finds the disk whose device name, or non-empty USB device text, equals the path, and opens it by
// number. CD drives and disks without a drive number are skipped. An empty path, a failed listing
// or no match gives null.
std::unique_ptr<platform::StorageDevice> OpenDevicePath(const std::wstring& path) {
    if (path.empty()) return nullptr;
    const std::string wanted = sealcore::WideToAnsi(path);
    auto disks = platform::listDisks();
    if (!disks) return nullptr;
    for (const auto& disk : disks.value) {
        if (disk.cdrom || disk.driveNumber < 0) continue;
        if (disk.device == wanted || (!disk.usbDevice.empty() && disk.usbDevice == wanted)) {
            return sealcore::OpenPhysicalDrive(disk.driveNumber);
        }
    }
    return nullptr;
}

}  // namespace glimora
