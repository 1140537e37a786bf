/*
 * Updates the bridge's firmware from a package file and reports progress out of 100.
 * UpdateBridgeFirmware checks the package, its image and its customer code before any drive
 * command, then reads the bridge's information block to learn its version and whether the host
 * must decipher the image; only after that does sendImage run the handshake, the download and the
 * read of the bridge's verdict. Each failure logs and returns one of the kFirmwareUpdate codes.
 * BridgePackageUsable runs the drive-free package checks alone.
 */
#include "bridge_firmware.h"

#include <string>
#include <vector>

#include "bridge_commands.h"
#include "device/firmware/package_file.h"
#include "device/report/text_format.h"
#include "device/report/trace_log.h"
#include "device/transport/device_sleep.h"
#include "device/wire/bridge_blocks.h"
#include "device/wire/update_package.h"
#include "firmware_download.h"

namespace sealcore {

namespace {

using std::chrono::milliseconds;

void report(const ProgressCallback& progress, int done) {
    // Progress goes out as done out of a total of 100; an empty callback is skipped.
    if (progress) progress(100, done);
}

// The image as the download will take it, checked before anything is sent:
// whole 1024-byte units, a firmware header whose payload lies inside.
bool imageAcceptable(const std::vector<uint8_t>& image) {
    // An empty image is refused here too, since size 0 would pass the modulo test.
    if (image.empty() || image.size() % kImageLengthUnit != 0) {
        TraceLog(kTraceError, "update package: image length %zu is not a multiple of %zu\n",
                 image.size(), kImageLengthUnit);
        return false;
    }
    std::vector<uint8_t> send;
    // This check prepares the send without host deciphering into a vector that is then dropped;
    // the bridge's own mode is checked again later.
    const FirmwareImageFault fault = PrepareFirmwareSend(image.data(), image.size(), false, send);
    if (fault != FirmwareImageFault::None) {
        TraceLog(kTraceError, "update package: %s\n", FirmwareImageFaultText(fault));
        return false;
    }
    return true;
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
    // The Status's reason is dropped here; only a console line is written.
    if (!AuthorizeBridge(drive)) {
        ConsolePrintf("***********************fw Authorize  fail\n");
        return kFirmwareUpdateBridgeFailed;
    }
    FirmwareImageFault fault = FirmwareImageFault::None;
    // An image fault, if one is reported, is logged; other download failures write only the
    // console line.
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
    // The verdict is the little-endian first word of the 16 bytes; any nonzero value is logged as
    // a signed int and fails the update.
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
    // Checked before progress 0 is reported, so a refused package never reaches the drive or the
    // progress callback.
    if (!imageAcceptable(package.image)) return packageRefused();
    report(progress, 0);
    // A mismatched customer code also returns early, after progress 0 but before any drive command
    // and without the final 100.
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
        // Failures to read or recognise the information block return at once, with no final sleep
        // or progress 100.
        return kFirmwareUpdateNoBridgeInfo;
    }
    if (!HasFirmwareInfoText(info)) {
        TraceLog(kTraceError, "Fw Status Error!");
        ConsolePrintf("***********************Fw Status Error!***********************\n");
        return kFirmwareUpdateNoBridgeInfo;
    }
    // Bridges that do not decipher payloads themselves get an image the host deciphers.
    const bool hostDecipher = !BridgeDeciphersPayloads(info);
    ConsolePrintf("***********************process:0***********************\n");

    // From here on every path, refused or sent, ends with the 2-second sleep and progress 100.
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

bool BridgePackageUsable(const std::filesystem::path& packagePath) {
    UpdatePackage package;
    // Only the package and image checks run here; the customer code and version are not examined,
    // since they need the drive's data.
    return ReadUpdatePackage(packagePath, package) == UpdatePackageFault::None &&
           imageAcceptable(package.image);
}

}  // namespace sealcore
