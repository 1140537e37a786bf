/*
 * Recognises this family's NVMe drives and writes a plain firmware image to them. IsRightDevice
 * reads the identify data and keeps the firmware's activate-without-reset bit in
 * activateWithoutReset_. It then accepts the drive by its firmware revision. updateFirmware passes
 * the path to Update, which reads the file whole, refuses packages of other families, pads the
 * image, and downloads and activates it with the stored bit. Unless IsRightDevice ran first on the
 * same object, the bit keeps its default of false.
 */
#include "families/f5236/private_cmd_5236.h"

#include <array>

#include "device/report/text_format.h"
#include "device/transport/command_route.h"
#include "device/wire/firmware_capabilities.h"
#include "families/base/family_texts.h"
#include "families/base/package_update.h"
#include "files/ver_magent.h"
#include "wire/reply_fields.h"
#include "wire/text_functions.h"

namespace glimora {

bool CPrivateCMD5236::IsRightDevice(sealcore::DriveHandle drive, DeviceEntry&) {
    const sealcore::CommandRoute& route = RouteOf(drive);
    // A route behind a RAID driver is refused before any command is sent.
    if (!route.carriesNvme() || route.behindRaidDriver()) return false;
    std::array<uint8_t, 4096> id{};
    if (!IdentifyDevice(drive, id.data(), 1, 0)) return false;
    // This is the only place the bit is set, so it reflects the drive this object last checked.
    activateWithoutReset_ = sealcore::NvmeFirmwareInfoOf(id.data()).activateWithoutReset;
    const std::string revision = NvmeFirmwareRevision(id.data());
    if (revision.empty()) return false;
    // The drive is accepted when the version description file has an entry for the revision, or
    // when the revision matches this text exactly.
    return !VerMagentLookup(L"", AnsiToWideString(revision)).empty() ||
           SameWholeText(revision, "3.7.J.CO");
}

uint8_t CPrivateCMD5236::updateFirmware(sealcore::DriveHandle drive, std::wstring packagePath,
                                        std::string, sealcore::ProgressCallback, int) {
    const platform::Status written = Update(drive, packagePath);
    TraceUpdateFailure(written);
    // A written image gives kUpdateWritten; otherwise the status's own error code is returned, cut
    // to one byte.
    return written ? uint8_t(kUpdateWritten) : uint8_t(written.error);
}

platform::Status CPrivateCMD5236::Update(sealcore::DriveHandle drive,
                                         const std::wstring& imagePath) {
    auto opened = FirmwareFile::Open(std::filesystem::path(imagePath));
    auto read = opened ? opened.value.ReadAll()
                       : platform::Result<std::vector<uint8_t>>::failure(opened.status);
    if (!read) {
        // It does not open, or cannot be read whole.
        const UpdateAnswer r = opened ? kUpdatePackageUnread : kUpdatePackageUnopened;
        return UpdateFailure(r, sealcore::FormatToString("Error:%d Read Update file error.\n", r),
                             "Read Update file", read.status);
    }
    std::vector<uint8_t> image = std::move(read.value);
    // The image goes to the drive unchecked: a package of the other families
    // sent as one could leave the drive without working firmware.
    if (IsUpdatePackage(image)) {
        return UpdateFailureF(kUpdatePackageUnusable,
                              "Error:%d update file is a package of another family.\n", 1);
    }
    // A 1000-byte image becomes 1024 bytes, and a 1024-byte image stays 1024.
    image.resize((image.size() + 511) / 512 * 512, 0);  // whole sectors, zero-padded
    // The image is sent in 4096-byte pieces; the route chooses the activation, using the bit
    // IsRightDevice read.
    return DownloadAndActivate(drive, image, 4096, Activation::ByRoute, activateWithoutReset_);
}

}  // namespace glimora
