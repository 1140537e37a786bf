#include "families/f5236/private_cmd_5236.h"

#include <array>

#include "command_route.h"
#include "command_status.h"
#include "commands/firmware_download.h"
#include "device_failure.h"
#include "families/base/family_texts.h"
#include "files/ver_magent.h"
#include "firmware_capabilities.h"
#include "trace_log.h"
#include "wire/reply_fields.h"
#include "wire/text_functions.h"

namespace glimora {
namespace {

constexpr uint8_t kCommitSlot1Now = 0x19;
constexpr uint8_t kCommitSlot1AtReset = 0x09;

}  // namespace

bool CPrivateCMD5236::IsRightDevice(DriveHandle drive, DeviceEntry&) {
    const CommandRoute& route = RouteOf(drive);
    if (!route.carriesNvme() || route.behindRaidDriver()) return false;
    std::array<uint8_t, 4096> id{};
    if (!IdentifyDevice(drive, id.data(), 1, 0)) return false;
    activateWithoutReset_ = NvmeFirmwareInfoOf(id.data()).activateWithoutReset;
    const std::string revision = NvmeFirmwareRevision(id.data());
    if (revision.empty()) return false;
    return !VerMagentLookup(L"", AnsiToWideString(revision)).empty() ||
           SameWholeText(revision, "3.7.J.CO");
}

uint8_t CPrivateCMD5236::updateFirmware(DriveHandle drive, std::wstring packagePath, std::string,
                                        ProgressCallback, int) {
    auto opened = FirmwareFile::Open(std::filesystem::path(packagePath));
    auto read = opened ? opened.value.ReadAll()
                       : platform::Result<std::vector<uint8_t>>::failure(opened.status);
    if (!read) {
        const uint8_t r = opened ? 3 : 2;  // 2: it does not open; 3: it cannot be read whole
        TraceLog(128, "Error:%d Read Update file error.\n", r);
        TraceFailure(Because("Read Update file", read.status));
        return r;
    }
    std::vector<uint8_t> image = std::move(read.value);
    // The image goes to the drive unchecked: a package of the other families
    // sent as one could leave the drive without working firmware.
    if (IsUpdatePackage(image)) {
        TraceLog(128, "Error:%d update file is a package of another family.\n", 1);
        return 1;
    }
    image.resize((image.size() + 511) / 512 * 512, 0);  // whole sectors, zero-padded
    // The storage stack activates the slot its download wrote; elsewhere the
    // commit follows on its own.
    const bool activatesInDownload = RouteOf(drive).throughStorageStack();
    if (const platform::Status s =
            DownloadScanCode(drive, image.data(), image.size(), activatesInDownload, 4096);
        !s) {
        TraceLog(128, "Error:download code error, %s.\n", s.message.c_str());
        return 5;
    }
    if (const platform::Status s =
            activatesInDownload
                ? platform::Status::success()
                : ActivateFirmware(drive,
                                   activateWithoutReset_ ? kCommitSlot1Now : kCommitSlot1AtReset);
        !s) {
        TraceLog(128, "Error:Fw Commit error.\n");
        TraceFailure(Because("Fw Commit", s));
        return 5;
    }
    return 0;
}

}  // namespace glimora
