/*
 * Identifies 1202-family controllers and updates their firmware. The controller is found by an
 * information text in vendor log page 0xC1, and CodeOf maps that text to a controller code that
 * IsRightDevice stores. updateFirmware builds an Update1202 for each call, with the row of kRows
 * that matches the drive's code, and PackageUpdate::Run drives the update. The override hooks
 * supply the drive's version and name (ReadDrive), the vendor download and commit used when the
 * standard download is not taken (WriteOwn), and the answer reported after writing (Written).
 */
#include "families/f1202/private_cmd_1202.h"

#include <array>
#include <chrono>
#include <cstring>

#include "device/report/text_format.h"
#include "device/transport/command_route.h"
#include "device/transport/device_sleep.h"
#include "device/wire/controller_traits.h"
#include "families/base/family_texts.h"
#include "families/base/model_tags.h"
#include "families/base/package_update.h"
#include "table/device_table.h"

namespace glimora {
namespace {

constexpr size_t kLogPageBytes = 4096;
constexpr uint8_t kInfoLogPage = 0xC1;
constexpr size_t kUpdateTextBytes = 128;

// Code 13 takes entries of tag A or B, code 15 of tag C, any other code any
// entry. Columns: code, entry tag, other tag, name rule, flash ID alias,
// geometry, activation.
constexpr UpdateRow kRows[] = {
    {sealcore::kController1202, KeyedTag("FamilyTag1202A", 6), KeyedTag("FamilyTag1202B", 6),
     NameRule::Always, kNoAlias, Geometry::None, Activation::CommitAtOnce},
    {sealcore::kController1202Map1602, KeyedTag("FamilyTag1202C", 6), kNoTag, NameRule::Always,
     kNoAlias, Geometry::None, Activation::CommitAtOnce},
    {kAnyController, kAnyTag, kNoTag, NameRule::Always, kNoAlias, Geometry::None,
     Activation::CommitAtOnce},
};

// The family settings: progress is reported at 10 before the package and at 80 once an entry is
// chosen, versions are compared trimmed, only the first image is needed, and the standard download
// goes off the RAID route in 4096-byte chunks.
constexpr UpdateFamily kFamily = [] {
    UpdateFamily f;
    f.progressBeforePackage = 10;
    f.versionMatch = VersionMatch::Trimmed;
    f.noEntry = NoEntryText::Fname;
    f.images = ImagesNeeded::First;
    f.progressChosen = 80;
    f.download = Download::OffRaidRoute;
    f.downloadChunk = 4096;
    return f;
}();

class Update1202 final : public PackageUpdate {
  public:
    Update1202(CPrivateCMD1202& family, sealcore::DriveHandle drive,
               sealcore::ProgressCallback progress, int physicalNumber)
        : PackageUpdate(kFamily, RowOf(kRows, drive.controllerCode), family.Commands(), drive,
                        std::move(progress), physicalNumber) {}

  private:
    // The version and the name from the information text of the log page.
    platform::Status ReadDrive() override {
        // The text is capped at kUpdateTextBytes - 1, so at most 127 characters, which bounds the
        // offsets used below.
        std::string text;
        if (!CPrivateCMD1202::ReadFwInfoText(drive_, text, kUpdateTextBytes))
            return UpdateFailureF(kUpdateDriveUnreadable, "Error:%d Read fw info error.\n", 6);
        // A text that begins with tag E carries a 4-character version at offset 16. Any other text
        // carries a 12-character version at offset 12. A text too short for its field gives an
        // empty version rather than throwing.
        const bool tagE = BeginsWithTag(text, ModelTag::E1202);
        facts_.version = Trimmed(tagE ? (text.size() > 16 ? text.substr(16, 4) : "")
                                      : (text.size() > 12 ? text.substr(12, 12) : ""));
        // The name is the last 8 characters. For example, a 40-character text gives characters 32
        // to 39, and a text of 8 or fewer characters is used whole.
        facts_.name = text.size() > 8 ? text.substr(text.size() - 8) : text;
        Report(40);
        return platform::Status::success();
    }

    // Behind the RAID driver the image goes by the vendor download.
    platform::Status WriteOwn(bool afterStandardDownload) override {
        if (afterStandardDownload) return platform::Status::success();
        if (const platform::Status s = vc_.VcDownloadImage(drive_, image_.data(), image_.size());
            !s) {
            return UpdateFailure(
                kUpdateWriteFailed,
                sealcore::FormatToString("Error:VC download code error, %s.\n", ""),
                "VC download code", s);
        }
        // The one-second pause separates the whole-image vendor download from the commit.
        sealcore::DeviceSleep(std::chrono::milliseconds(1000));
        if (const platform::Status s = vc_.VcCommit(drive_, 1, 1); !s) {
            return UpdateFailure(kUpdateWriteFailed, "Error:VC Fw Commit error.\n", "VC Fw Commit",
                                 s);
        }
        return platform::Status::success();
    }

    UpdateAnswer Written(bool standardDownload) const override {
        return standardDownload ? kUpdateWrittenPlain : kUpdateWritten;
    }
};

}  // namespace

bool CPrivateCMD1202::ReadFwInfoText(sealcore::DriveHandle drive, std::string& text,
                                     size_t destinationSize) {
    // The page is zero-initialised, so a search or copy that runs past the data the drive returned
    // meets NUL bytes.
    std::array<uint8_t, kLogPageBytes> page{};
    if (destinationSize == 0 ||
        !NvmeGetLogPage(drive, page.data(), uint32_t(page.size()), kInfoLogPage, 0, nullptr)) {
        return false;
    }
    const std::string_view all(reinterpret_cast<const char*>(page.data()), page.size());
    const TagPrefix tagA(ModelTag::A1202), tagE(ModelTag::E1202);
    size_t at = std::string::npos;
    // Tag A is looked for only at offsets 416 to 495. Only when it is not found there is tag E
    // looked for anywhere in the page, so a tag-A match always wins.
    for (size_t i = 416; i <= 495 && at == std::string::npos; ++i) {
        if (tagA.Begins(all.substr(i))) at = i;
    }
    for (size_t i = 0; i < all.size() && at == std::string::npos; ++i) {
        if (tagE.Begins(all.substr(i))) at = i;
    }
    if (at == std::string::npos) return false;
    // The copy stops at the first NUL, at the page end, or after destinationSize - 1 characters.
    // For example, with a match at 420 and destinationSize 128, min(4096 - 420, 127) = 127.
    text = UpToNul(page.data() + at, std::min(page.size() - at, destinationSize - 1));
    return true;
}

// Checks MAP1602 before MAP1102. A text without MAP1602 and without MAP1102 gives kController1202,
// and a text containing MAP1102 but not MAP1602 gives kControllerMaxio9.
uint8_t CPrivateCMD1202::CodeOf(const std::string& text) {
    if (text.find("MAP1602") != std::string::npos) return sealcore::kController1202Map1602;
    if (text.find("MAP1102") == std::string::npos) return sealcore::kController1202;
    return sealcore::kControllerMaxio9;
}

bool CPrivateCMD1202::IsRightDevice(sealcore::DriveHandle drive, DeviceEntry& entry) {
    if (!RouteOf(drive).carriesNvme()) return false;
    std::string text;
    if (!ReadFwInfoText(drive, text, kLogPageBytes)) return false;
    code_ = CodeOf(text);
    entry.controllerCode = code_;
    return true;
}

uint8_t CPrivateCMD1202::updateFirmware(sealcore::DriveHandle drive, std::wstring packagePath,
                                        std::string currentFirmware,
                                        sealcore::ProgressCallback progress, int physicalNumber) {
    return Update1202(*this, drive, std::move(progress), physicalNumber)
        .Run(packagePath, currentFirmware);
}

}  // namespace glimora
