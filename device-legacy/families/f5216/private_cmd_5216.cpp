/*
 * Identifies 5216- and 5220-family controllers, updates their firmware, and hands data recovery to
 * AuRecoveryFamily with each family's variant. IsRightDevice probes the firmware information under
 * trial controller codes and settles the code from the tag text found there. updateFirmware runs a
 * PackageUpdate with the Row5216 of the drive's code. Its PrepareImage hook may bring the image
 * into enciphered or plain form before writing, and its WriteOwn hook uses VendorDownload when the
 * standard download does not apply. VendorDownload sends the image in 4096-byte chunks, either by
 * the dword-counted download command or by code writes to the exchange address followed by a
 * status-word check.
 */
#include "families/f5216/private_cmd_5216.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "bytes/tea.h"
#include "commands/drive_error.h"
#include "device/report/device_failure.h"
#include "device/report/text_format.h"
#include "device/transport/command_route.h"
#include "device/transport/command_status.h"
#include "device/transport/device_sleep.h"
#include "device/wire/controller_traits.h"
#include "families/base/family_texts.h"
#include "families/base/package_update.h"
#include "platform/keys.h"
#include "table/device_table.h"
#include "wire/text_functions.h"
#include "wire/vendor_blocks.h"

namespace glimora {
namespace {

constexpr uint8_t kImageMagic[4] = {0x43, 0x4D, 0x46, 0x47};
constexpr std::string_view kImageKeyName = "ImageKey5216";

// The key text is read by name. A missing, empty or over-16-character text gives no key, and a
// shorter one is padded with spaces to 16 bytes. For example, a 10-character text gets 6 spaces.
std::optional<bytes::TeaKey> imageKey() {
    auto text = platform::keys::text(kImageKeyName);
    if (!text || text->empty() || text->size() > 16) return std::nullopt;
    text->resize(16, ' ');
    bytes::TeaKey key;
    std::memcpy(key.data(), text->data(), 16);
    return key;
}

// A controller of the family: the update row, then whether its entries of
// family tag 10 have their image brought into the form its version takes.
struct Row5216 : UpdateRow {
    // Set only for the Tag10 row; when it is false, PrepareImage leaves the image as it is.
    bool ciphersImage;
};

// The flash the Tag10 entries name by its first ID, in drives that report its second.
constexpr FlashIdAlias kSameFlash{"2CC30832E600", "2CD38932E600"};

// Columns: the update row (code, entry tag, other tag, name rule, flash ID
// alias, geometry, activation), then whether the image is ciphered.
constexpr Row5216 kRows[] = {
    {{sealcore::kController5216Tag10, FamilyTagRule(FamilyTag::Tag10, 6), kNoTag, NameRule::Always,
      kSameFlash, Geometry::InformationBlock, Activation::ByRoute},
     true},
    {{sealcore::kController5216Tag11, FamilyTagRule(FamilyTag::Tag11, 6), kNoTag, NameRule::Always,
      kNoAlias, Geometry::InformationBlock, Activation::ByRoute},
     false},
    {{sealcore::kController5216Tag12, KeyedTag("PackageTag12", 7), kNoTag, NameRule::Always,
      kNoAlias, Geometry::InformationBlock, Activation::ByRoute},
     false},
    {{kAnyController, kAnyTag, kNoTag, NameRule::Always, kNoAlias, Geometry::InformationBlock,
      Activation::ByRoute},
     false},
};

// The family settings: the information block is read before the drive is identified, and supplies
// the version (bytes 12 to 23, trimmed), the name (from byte 400, trimmed), the flash ID and the
// chip count. Progress is reported at 50, 80 and 80 at those steps.
constexpr UpdateFamily kFamily = [] {
    UpdateFamily f;
    f.progressAfterPackage = 10;
    f.information.identifiesFirst = true;
    f.information.version = VersionField::Bytes12To23Trimmed;
    f.information.name = NameField::Bytes400Trimmed;
    f.information.readsFlashId = true;
    f.information.chipCount = ChipCount::NeitherWordAllOnes;
    f.information.progress = 50;
    f.versionMatch = VersionMatch::Trimmed;
    f.chipsUnlessMatched = true;
    f.noEntry = NoEntryText::FlashnameIdChip;
    f.images = ImagesNeeded::First;
    f.download = Download::EntryFlagOffRaidRoute;
    f.downloadChunk = 4096;
    f.progressDownloaded = 80;
    f.progressOwnWritten = 80;
    return f;
}();

class Update5216 final : public PackageUpdate {
  public:
    Update5216(CPrivateCMD5216& family, const Row5216& row, sealcore::DriveHandle drive,
               sealcore::ProgressCallback progress, int physicalNumber)
        : PackageUpdate(kFamily, row, family.Commands(), drive, std::move(progress),
                        physicalNumber),
          cmd_(family),
          row5216_(row) {}

  private:
    // A plain image (the magic) enciphered for a version that takes
    // enciphered images, an enciphered one deciphered for one that does not.
    platform::Status PrepareImage(std::vector<uint8_t>& image) override {
        if (!row5216_.ciphersImage) return platform::Status::success();
        // The version decides the form: 1.5 and above, or any major version above 1, wants an
        // enciphered image. For example, 1.5 and 2.0 want it enciphered, while 1.4 wants it plain.
        const Version4 v = ParseVersion4(facts_.version);
        const bool wantsEnciphered = v.a > 1 || (v.a == 1 && v.b > 4);
        const bool plain = image.size() >= 4 && std::memcmp(image.data(), kImageMagic, 4) == 0;
        // Returns early when the image is already in the wanted form: enciphered and wanted so, or
        // plain and wanted so.
        if (wantsEnciphered != plain) return platform::Status::success();
        const auto key = imageKey();
        if (!key) return UpdateFailureF(kUpdatePackageUnusable, "Error:%d no image key.\n", 1);
        // The cipher works in place over the whole image, and the result keeps the image's length.
        if (plain) {
            bytes::teaEncrypt(image.data(), image.size(), *key);
        } else {
            bytes::teaDecrypt(image.data(), image.size(), *key);
        }
        return platform::Status::success();
    }

    // Behind the RAID driver, or for an entry without the standard download,
    // the image goes by the vendor download.
    platform::Status WriteOwn(bool afterStandardDownload) override {
        if (afterStandardDownload) return platform::Status::success();
        if (const platform::Status s = cmd_.VendorDownload(drive_, image_); !s) {
            return UpdateFailureF(kUpdateWriteFailed, "Error:download code error, %s.\n",
                                  s.message.c_str());
        }
        return platform::Status::success();
    }

    UpdateAnswer Written(bool standardDownload) const override {
        // The plain answer is given only when the standard download was used and the drive
        // activates without a reset.
        return standardDownload && facts_.activateWithoutReset ? kUpdateWrittenPlain
                                                               : kUpdateWritten;
    }

    CPrivateCMD5216& cmd_;
    const Row5216& row5216_;
};

}  // namespace

bool CPrivateCMD5216::IsRightDevice(sealcore::DriveHandle drive, DeviceEntry& entry) {
    if (!RouteOf(drive).carriesNvme()) return false;
    std::array<uint8_t, 4096> id{};
    // The identify data is only checked for success; the buffer is not read afterwards.
    if (!IdentifyDevice(drive, id.data(), 1, 0)) return false;
    std::array<uint8_t, fwinfo::kSize> info{};
    // The firmware-information read depends on the controller code, so the code is tried as Tag10
    // first and then as Tag11. It is set on both the entry and this local copy of the handle
    // before each read.
    entry.controllerCode = sealcore::kController5216Tag10;
    drive.controllerCode = sealcore::kController5216Tag10;
    if (!vc_.ReadFirmwareInfo(drive, info.data(), info.size())) {
        entry.controllerCode = sealcore::kController5216Tag11;
        drive.controllerCode = sealcore::kController5216Tag11;
        if (!vc_.ReadFirmwareInfo(drive, info.data(), info.size())) return false;
    }
    const ControllerTexts& texts = vc_.Texts();
    uint8_t code = sealcore::kControllerNone;
    // Tag12 is tested first, then Tag10, then Tag11. Information with none of these tags means the
    // drive is not of the family.
    if (texts.BeginsWith(info.data(), info.size(), FamilyTag::Tag12)) {
        code = sealcore::kController5216Tag12;
    } else if (texts.BeginsWith(info.data(), info.size(), FamilyTag::Tag10)) {
        code = sealcore::kController5216Tag10;
    } else if (texts.BeginsWith(info.data(), info.size(), FamilyTag::Tag11)) {
        code = sealcore::kController5216Tag11;
    } else {
        return false;
    }
    entry.controllerCode = code;
    drive.controllerCode = code;
    // The drive is accepted only if the vendor commands can be authorized under the settled code.
    return vc_.AuthorizeVendorCommands(drive).ok();
}

uint8_t CPrivateCMD5216::updateFirmware(sealcore::DriveHandle drive, std::wstring packagePath,
                                        std::string currentFirmware,
                                        sealcore::ProgressCallback progress, int physicalNumber) {
    return Update5216(*this, RowOf(kRows, drive.controllerCode), drive, std::move(progress),
                      physicalNumber)
        .Run(packagePath, currentFirmware);
}

platform::Status CPrivateCMD5216::VendorDownload(sealcore::DriveHandle drive,
                                                 const std::vector<uint8_t>& image) {
    constexpr size_t kChunk = 4096;
    const auto fail = [&drive](const char* format) {
        const int code = DriveErrorCode(drive.device);
        return platform::Status::failure(code, sealcore::FormatToString(format, code));
    };
    // Everything is checked before the first chunk: a download refused half
    // way would leave the drive with part of an image.
    if (image.empty() || image.size() > UINT32_MAX - kChunk) {
        return platform::Status::failure(
            EINVAL, sealcore::FormatToString("VcDownloadCode cmd error, errcode:%d", EINVAL));
    }
    std::vector<uint8_t> buffer(kChunk);
    for (size_t at = 0; at < image.size(); at += kChunk) {
        const size_t n = std::min(kChunk, image.size() - at);
        // The buffer is zeroed before each chunk, so the bytes past a short last chunk are zeros.
        std::fill(buffer.begin(), buffer.end(), 0);
        std::memcpy(buffer.data(), image.data() + at, n);
        if (!sealcore::TraitsOfController(drive.controllerCode).downloadsThroughExchange) {
            // The command counts dwords: a short last chunk goes with the
            // zeros of its buffer up to the next dword, as VcDownloadImage sends it.
            const size_t sent = (n + 3) / 4 * 4;
            if (!vc_.VcDownloadCode(drive, buffer.data(), sent, uint32_t(at), nullptr))
                return fail("VcDownloadCode cmd error, errcode:%d");
        } else if (!vc_.WriteCode(drive, exchange::kWriteCodeAddress, buffer.data(), n, 0, nullptr,
                                  0)) {
            return fail("WriteCode cmd error, errcode:%d");
        }
    }
    // After a one-second pause, exchange-route controllers report their update status. A failed
    // read fails with EIO, and so does any nonzero status word, whose value goes into the message.
    sealcore::DeviceSleep(std::chrono::milliseconds(1000));
    if (sealcore::TraitsOfController(drive.controllerCode).downloadsThroughExchange) {
        const platform::Result<uint32_t> s = ReadUpdateStatusWord(drive);
        if (!s) {
            sealcore::TraceFailure(sealcore::Because("Read update status", s.status));
            return platform::Status::failure(EIO, "Error:Read update status  error!");
        }
        if (s.value != 0) {
            return platform::Status::failure(
                EIO,
                sealcore::FormatToString("Error:Update status error, status=0x%X.\n", s.value));
        }
    }
    return platform::Status::success();
}

int CPrivateCMD5216::RecoverData(const RecoveryRequest& request) {
    // The 5216 variant: the layout flag is false, drives with the load prefix get recovery
    // firmware loaded first, and the recovery uses the Tag12 controller code.
    return RecoverWith(request, {false, "MN-5216", sealcore::kController5216Tag12});
}

bool CPrivateCMD5220::IsRightDevice(sealcore::DriveHandle drive, DeviceEntry& entry) {
    if (!RouteOf(drive).carriesNvme()) return false;
    std::array<uint8_t, 4096> id{};
    if (!IdentifyDevice(drive, id.data(), 1, 0)) return false;
    // The 5220 family has a single code, set before the firmware-information read that depends on
    // it. No tag text is checked.
    entry.controllerCode = sealcore::kController5220;
    drive.controllerCode = sealcore::kController5220;
    std::array<uint8_t, fwinfo::kSize> info{};
    if (!vc_.ReadFirmwareInfo(drive, info.data(), info.size())) return false;
    return vc_.AuthorizeVendorCommands(drive).ok();
}

int CPrivateCMD5220::RecoverData(const RecoveryRequest& request) {
    // The 5220 variant: the layout flag is true, so descriptors are parsed in the 5220 layout and
    // loaded firmware is committed at once.
    return RecoverWith(request, {true, "MN-5220", sealcore::kController5220});
}

}  // namespace glimora
