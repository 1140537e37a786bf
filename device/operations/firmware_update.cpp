#include "firmware_update.h"

#include <string>
#include <vector>

#include "bridge_blocks.h"
#include "bridge_commands.h"
#include "device_errors.h"
#include "device_sleep.h"
#include "device_utils.h"
#include "drive_identity.h"
#include "firmware_download.h"
#include "private_cmd.h"
#include "trace_log.h"
#include "update_package.h"

namespace {

using std::chrono::milliseconds;

void report(const ProgressCallback& progress, int done) {
    if (progress) progress(100, done);
}

// The image as the download will take it, checked before anything is sent:
// whole 1024-byte units, a firmware header whose payload lies inside.
bool imageAcceptable(const std::vector<uint8_t>& image) {
    if (image.empty() || image.size() % kImageLengthUnit != 0) {
        TraceLog(kTraceError, "update package: image length %zu is not a multiple of %zu\n",
                 image.size(), kImageLengthUnit);
        return false;
    }
    std::vector<uint8_t> send;
    const FirmwareImageFault fault = PrepareFirmwareSend(image.data(), image.size(), false, send);
    if (fault != FirmwareImageFault::None) {
        TraceLog(kTraceError, "update package: %s\n", FirmwareImageFaultText(fault));
        return false;
    }
    return true;
}

// The checks the update makes of the package before its first command.
bool packageUsable(const std::filesystem::path& packagePath) {
    UpdatePackage package;
    return ReadUpdatePackage(packagePath, package) == UpdatePackageFault::None &&
           imageAcceptable(package.image);
}

uint8_t packageRefused() {
    TraceLog(kTraceError, "read update file fail !");
    ConsolePrintf("read update file fail !\n");
    return kFirmwareUpdatePackageRefused;
}

// The handshake, the download and the bridge's verdict; the image was checked.
uint8_t sendImage(DeviceHandle drive, const std::vector<uint8_t>& image, bool hostDecipher,
                  const ProgressCallback& progress) {
    DeviceSleep(milliseconds(1000));
    report(progress, 40);
    DeviceSleep(milliseconds(1000));
    if (!AuthorizeBridge(drive)) {
        ConsolePrintf("***********************fw Authorize  fail\n");
        return kFirmwareUpdateBridgeFailed;
    }
    FirmwareImageFault fault = FirmwareImageFault::None;
    if (!DownloadFirmware(drive, image.data(), image.size(), hostDecipher, &fault)) {
        if (fault != FirmwareImageFault::None) {
            TraceLog(kTraceError, "update package: %s\n", FirmwareImageFaultText(fault));
        }
        ConsolePrintf("***********************update Fw down fail\n");
        return kFirmwareUpdateBridgeFailed;
    }
    report(progress, 90);
    ConsolePrintf("***********************process:90***********************\n");
    uint8_t reply[16] = {};
    if (!ReadUpdateResult(drive, reply)) {
        TraceLog(kTraceError, "get fw update result fail!");
        ConsolePrintf("***********get fw update result fail!***********\n");
        return kFirmwareUpdateBridgeFailed;
    }
    const uint32_t verdict = bytes::le32(reply);
    if (verdict != 0) {
        TraceLog(kTraceError,
                 "fw update fail\xEF\xBC\x8C"
                 "error:%d",
                 int(verdict));
        ConsolePrintf(
            "***********************fw update fail\xEF\xBC\x8C"
            "error:%d***********************\n",
            int(verdict));
        return kFirmwareUpdateBridgeFailed;
    }
    return kFirmwareUpdateDone;
}

}  // namespace

uint8_t UpdateBridgeFirmware(DeviceHandle drive, const std::filesystem::path& packagePath,
                             std::string_view driveFirmware, const ProgressCallback& progress) {
    // A broken package must not cost the drive a single command.
    UpdatePackage package;
    const UpdatePackageFault fault = ReadUpdatePackage(packagePath, package);
    if (fault != UpdatePackageFault::None) {
        TraceLog(kTraceError, "update package: %s\n", UpdatePackageFaultText(fault));
        return packageRefused();
    }
    if (!imageAcceptable(package.image)) return packageRefused();
    report(progress, 0);
    if (!CustomerCodeMatches(package.image, driveFirmware)) {
        TraceLog(kTraceError, "update file userver error !");
        ConsolePrintf("update file userver error !\n");
        return kFirmwareUpdatePackageRefused;
    }

    BridgeInfoBlock info{};
    if (!ReadBridgeInfo(drive, kBridgeInfoFirmware, info)) {
        TraceLog(kTraceError, "Error:Get firmware information error.");
        ConsolePrintf(
            "***********************Error:Get firmware information "
            "error.***********************\n");
        return kFirmwareUpdateNoBridgeInfo;
    }
    if (!HasFirmwareInfoText(info)) {
        TraceLog(kTraceError, "Fw Status Error!");
        ConsolePrintf("***********************Fw Status Error!***********************\n");
        return kFirmwareUpdateNoBridgeInfo;
    }
    const bool hostDecipher = !BridgeDeciphersPayloads(info);
    ConsolePrintf("***********************process:0***********************\n");

    uint8_t result = kFirmwareUpdateDone;
    const std::string current = BridgeFirmwareVersion(info);
    std::vector<uint8_t> send;
    if (!PackageListsVersion(package, current)) {
        ConsolePrintf("Error:update file can not update current fw(Current ver=%s).\n",
                      current.c_str());
        TraceLog(kTraceError, "Error:update file can not update current fw(Current ver=%s).",
                 current.c_str());
        result = kFirmwareUpdatePackageRefused;
    } else if (const FirmwareImageFault f = PrepareFirmwareSend(
                   package.image.data(), package.image.size(), hostDecipher, send);
               f != FirmwareImageFault::None) {
        // What this bridge needs of the image (host deciphering) is not there.
        TraceLog(kTraceError, "update package: %s\n", FirmwareImageFaultText(f));
        result = packageRefused();
    } else {
        result = sendImage(drive, package.image, hostDecipher, progress);
    }

    ConsolePrintf("***********************process:100*****************");
    DeviceSleep(milliseconds(2000));
    report(progress, 100);
    return result;
}

int FirmwareUpdateErrorCode(uint8_t result) {
    switch (result) {
        case kFirmwareUpdateDone:
            return kFirmwareWritten;
        case kFirmwareUpdateNothingToDo:
            return kDeviceOk;
        default:
            return kFirmwareUpdateFailed;
    }
}

uint8_t CPrivateCMD2320::updateFirmware(DriveHandle drive, std::wstring packagePath, std::string,
                                        ProgressCallback progress, int) {
    return UpdateBridgeFirmware(drive.device, WideToAnsi(packagePath), DriveFirmware(), progress);
}

int FirmwareUpdateOperation::Run(const DeviceEntry& drive, const std::string& packagePath) const {
    // Every route of this library's drives reaches the bridge through the
    // physical drive (the device-path route is the older library's).
    auto disk = OpenPhysicalDrive(drive.physicalNumber);
    if (!disk) return kSelectDriveFailed;
    if (!drive.vendorCommands) {
        // Nothing can be written without the drive's command object; that is
        // no written firmware.
        TraceLog(kTraceError, "updateFw: drive %d has no vendor-command object\n",
                 drive.physicalNumber);
        return kFirmwareUpdateFailed;
    }
    // The number may name another disk since the table was filled. A package
    // the update refuses costs the drive no command, not even this one.
    if (packageUsable(packagePath) && !IsSameDrive(disk.get(), drive)) return kSelectDriveFailed;
    const DriveHandle handle{disk.get(), disk.get(), drive.commandPath, drive.controllerCode};
    // The vendor-command objects take the interface's callback type.
    const uint8_t result =
        drive.vendorCommands->updateFirmware(handle, AnsiToWide(packagePath), drive.firmwareVersion,
                                             ToProgressCallback(progress_), drive.physicalNumber);
    return FirmwareUpdateErrorCode(result);
}
