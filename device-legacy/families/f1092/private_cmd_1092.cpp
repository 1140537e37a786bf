/*
 * Recognises 1092-family NVMe drives and updates their firmware through the shared package update.
 * Before download, each image gets a tool record and the current UTC time written into it.
 * updateFirmware builds a short-lived Update1092 over the row chosen by the drive's controller
 * code and runs it. The base class's Run calls back into PrepareImage, which stamps the image
 * through StampImage using the family's clock. It also calls Stamp, which hands the FwRever write
 * to the base with this family's place.
 */
#include "families/f1092/private_cmd_1092.h"

#include <array>
#include <cstring>

#include "bytes/order.h"
#include "device/transport/command_route.h"
#include "device/wire/controller_traits.h"
#include "families/base/fw_rever.h"
#include "families/base/package_update.h"
#include "table/device_table.h"

namespace glimora {
namespace {

// The image must begin with this magic as a little-endian word. The stamp record then fills the
// first kStampBytes bytes, its last field ending at offset 44.
constexpr uint32_t kStampMagic = 0x8D7CC7D8;
constexpr size_t kStampBytes = 44;
constexpr const char* kToolText = "SSDKitbay-v1.0.1";
// The same place serves the post-update stamp and ModifyFwRever, so both write the revision at one
// location with no wait.
constexpr FwReverPlace kFwReverPlace{fwinfo::kFwRever1092, std::chrono::milliseconds(0),
                                     "Error:ModifyFwRever, Authorize error.\n"};

// Code 5 takes entries of package tag 5; any other code any entry. Columns:
// code, entry tag, other tag, name rule, flash ID alias, geometry, activation.
constexpr UpdateRow kRows[] = {
    {sealcore::kController1092, KeyedTag("PackageTag5", 7), kNoTag, NameRule::Always, kNoAlias,
     Geometry::None, Activation::InDownload},
    {kAnyController, kAnyTag, kNoTag, NameRule::Always, kNoAlias, Geometry::None,
     Activation::InDownload},
};

// Built once at compile time and shared by every Update1092; the progress values are the
// percentages the base reports at each stage.
constexpr UpdateFamily kFamily = [] {
    UpdateFamily f;
    f.progressAfterPackage = 10;
    f.reportsZeroOnFailure = true;
    f.information.version = VersionField::Bytes11To18;
    f.information.name = NameField::Bytes176BlanksRemoved;
    f.information.progress = 50;
    f.versionMatch = VersionMatch::First8;
    f.noEntry = NoEntryText::Flashname;
    f.images = ImagesNeeded::First;
    f.download = Download::Always;
    f.progressDownloaded = 80;
    return f;
}();

class Update1092 final : public PackageUpdate {
  public:
    Update1092(CPrivateCMD1092& family, sealcore::DriveHandle drive,
               sealcore::ProgressCallback progress, int physicalNumber,
               const CPrivateCMD1092::Clock& clock)
        : PackageUpdate(kFamily, RowOf(kRows, drive.controllerCode), family.Commands(), drive,
                        std::move(progress), physicalNumber),
          clock_(clock) {}

  private:
    // Stamps the image in place with the clock's time; an image too short or without the magic is
    // reported as having no usable entry.
    platform::Status PrepareImage(std::vector<uint8_t>& image) override {
        if (CPrivateCMD1092::StampImage(image, clock_())) return platform::Status::success();
        return UpdateFailureF(kUpdateNoEntry, "Error: %d update file tag not right.\n", 8);
    }
    platform::Status Stamp() override { return StampWhenRevisionDiffers(kFwReverPlace); }

    // Refers to the family's clock. It stays valid because an Update1092 exists only within the
    // full expression in updateFirmware.
    const CPrivateCMD1092::Clock& clock_;
};

}  // namespace

bool CPrivateCMD1092::IsRightDevice(sealcore::DriveHandle drive, DeviceEntry& entry) {
    const sealcore::CommandRoute& route = RouteOf(drive);
    // Only a directly routed NVMe drive qualifies; a route behind a RAID driver is refused.
    if (!route.carriesNvme() || route.behindRaidDriver()) return false;
    std::array<uint8_t, 4096> id{};
    if (!IdentifyDevice(drive, id.data(), 1, 0)) return false;
    // Set on this by-value copy so the firmware-info read and the authorization below are issued
    // as the 1092 controller. The caller's entry gets the code only once every check has passed.
    drive.controllerCode = sealcore::kController1092;
    std::array<uint8_t, fwinfo::kSize> info{};
    if (!vc_.ReadFirmwareInfo(drive, info.data(), info.size())) return false;
    if (!vc_.Texts().BeginsWith(info.data(), info.size(), FamilyTag::Tag5)) return false;
    if (!vc_.AuthorizeVendorCommands(drive)) return false;
    entry.controllerCode = sealcore::kController1092;
    return true;
}

bool CPrivateCMD1092::StampImage(std::vector<uint8_t>& image, std::time_t now) {
    // The size is checked before the magic is read, so a short image is refused without touching
    // it.
    if (image.size() < kStampBytes || bytes::le32(image.data()) != kStampMagic) return false;
    std::tm t{};
    gmtime_r(&now, &t);
    // Clears the 32-byte tool field at offsets 4 to 35 and then copies the tool text without its
    // terminator, so the field's remainder stays zero.
    std::memset(image.data() + 4, 0, 32);
    std::memcpy(image.data() + 4, kToolText, std::strlen(kToolText));
    bytes::putLe16(image.data() + 36, 0xAF9E);
    bytes::putLe16(image.data() + 38, uint16_t(t.tm_year + 1900));
    // Keeps bits 28 and 31 of the old word; every other bit is rewritten, with bits 29 and 30
    // always set.
    const uint32_t kept = bytes::le32(image.data() + 40) & (1u << 28 | 1u << 31);
    // Layout: month 1 to 12 in bits 0 to 4, day in 5 to 9, hour in 10 to 15, minute in 16 to 21,
    // second in 22 to 27. For example, hour 9 and minute 30 contribute 9 << 10 = 9216 and 30 << 16
    // = 1966080.
    const uint32_t packed = uint32_t(t.tm_mon + 1) | uint32_t(t.tm_mday) << 5 |
                            uint32_t(t.tm_hour) << 10 | uint32_t(t.tm_min) << 16 |
                            uint32_t(t.tm_sec) << 22 | 1u << 29 | 1u << 30;
    bytes::putLe32(image.data() + 40, packed | kept);
    return true;
}

platform::Status CPrivateCMD1092::ModifyFwRever(sealcore::DriveHandle drive,
                                                const std::string& fwRever) {
    return glimora::ModifyFwRever(vc_, drive, fwRever, kFwReverPlace);
}

uint8_t CPrivateCMD1092::updateFirmware(sealcore::DriveHandle drive, std::wstring packagePath,
                                        std::string currentFirmware,
                                        sealcore::ProgressCallback progress, int physicalNumber) {
    // The temporary update runs to completion inside this expression, which is what keeps its
    // reference to clock_ valid.
    return Update1092(*this, drive, std::move(progress), physicalNumber, clock_)
        .Run(packagePath, currentFirmware);
}

}  // namespace glimora
