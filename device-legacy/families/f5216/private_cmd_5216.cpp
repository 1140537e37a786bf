#include "families/f5216/private_cmd_5216.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "bytes/order.h"
#include "bytes/tea.h"
#include "command_route.h"
#include "command_status.h"
#include "commands/drive_error.h"
#include "commands/firmware_download.h"
#include "commands/first_sector.h"
#include "controller_traits.h"
#include "device_failure.h"
#include "device_sleep.h"
#include "families/base/family_texts.h"
#include "firmware_capabilities.h"
#include "platform/keys.h"
#include "table/device_table.h"
#include "text_format.h"
#include "trace_log.h"
#include "wire/family_package.h"
#include "wire/reply_fields.h"
#include "wire/text_functions.h"

namespace glimora {
namespace {

constexpr uint8_t kCommitSlot1Now = 0x19;
constexpr uint8_t kCommitSlot1AtReset = 0x09;
constexpr uint8_t kImageMagic[4] = {0x43, 0x4D, 0x46, 0x47};
constexpr std::string_view kImageKeyName = "ImageKey5216";
constexpr std::string_view kPackageTag12Name = "PackageTag12";

std::optional<bytes::TeaKey> imageKey() {
    auto text = platform::keys::text(kImageKeyName);
    if (!text || text->empty() || text->size() > 16) return std::nullopt;
    text->resize(16, ' ');
    bytes::TeaKey key;
    std::memcpy(key.data(), text->data(), 16);
    return key;
}

bool tagIs(const ControllerTexts& texts, const std::string& entryTag, FamilyTag tag, size_t n) {
    return HasTagPrefix(entryTag, texts.Tag(tag), n);
}

}  // namespace

bool CPrivateCMD5216::IsRightDevice(DriveHandle drive, DeviceEntry& entry) {
    if (!RouteOf(drive).carriesNvme()) return false;
    std::array<uint8_t, 4096> id{};
    if (!IdentifyDevice(drive, id.data(), 1, 0)) return false;
    std::array<uint8_t, fwinfo::kSize> info{};
    entry.controllerCode = kController5216Tag10;
    drive.controllerCode = kController5216Tag10;
    if (!vc_.ReadFirmwareInfo(drive, info.data(), info.size())) {
        entry.controllerCode = kController5216Tag11;
        drive.controllerCode = kController5216Tag11;
        if (!vc_.ReadFirmwareInfo(drive, info.data(), info.size())) return false;
    }
    const ControllerTexts& texts = vc_.Texts();
    uint8_t code = kControllerNone;
    if (texts.BeginsWith(info.data(), info.size(), FamilyTag::Tag12)) {
        code = kController5216Tag12;
    } else if (texts.BeginsWith(info.data(), info.size(), FamilyTag::Tag10)) {
        code = kController5216Tag10;
    } else if (texts.BeginsWith(info.data(), info.size(), FamilyTag::Tag11)) {
        code = kController5216Tag11;
    } else {
        return false;
    }
    entry.controllerCode = code;
    drive.controllerCode = code;
    return vc_.AuthorizeVendorCommands(drive).ok();
}

uint8_t CPrivateCMD5216::updateFirmware(DriveHandle drive, std::wstring packagePath,
                                        std::string currentFirmware, ProgressCallback progress,
                                        int physicalNumber) {
    TraceLog(2, "firmware update...\n");
    const uint8_t r = Update(drive, currentFirmware, progress, physicalNumber, packagePath);
    TraceLog(2, "firmware update end...\n");
    return r;
}

uint8_t CPrivateCMD5216::Update(DriveHandle drive, const std::string& callerVersion,
                                const ProgressCallback& progress, int physicalNumber,
                                const std::wstring& packagePath) {
    auto report = [&](int p) { Report(progress, p); };
    UpdatePackage pkg;
    if (const uint8_t r = ReadPackage(packagePath, pkg)) return r;
    report(10);
    std::array<uint8_t, 4096> id{};
    if (!IdentifyDevice(drive, id.data(), 1, 0)) {
        TraceLog(128, "Error:IdentifyDevice error.\n");
        return 6;
    }
    const bool withoutReset = NvmeFirmwareInfoOf(id.data()).activateWithoutReset;
    std::array<uint8_t, fwinfo::kSize> info{};
    if (const platform::Status failed = vc_.ReadFirmwareInfo(drive, info.data(), info.size());
        !failed) {
        TraceLog(128, "Error:Get firmware information error.\n");
        TraceFailure(Because("Get firmware information", failed));
        return 6;
    }
    const std::string version = FirmwareVersion5216(info.data());
    const Version4 v = ParseVersion4(version);
    const bool wantsEnciphered = v.a > 1 || (v.a == 1 && v.b > 4);
    const std::string name = Trimmed(UpToNul(info.data() + fwinfo::kName, fwinfo::kNameBytes));
    const FlashGeometry g = FlashGeometry5216(info.data());
    const uint8_t ch = g.ch, ce = g.ce, lun = g.lun, extCe = g.extCe;
    const uint8_t total = g.Total();

    ReadFirstSector(physicalNumber);
    std::array<uint8_t, 512> flashId{};
    if (const platform::Status failed =
            vc_.ReadFlashId(drive, flashId.data(), flashId.size(), nullptr);
        !failed) {
        TraceLog(128, "Error:Get flash ID error.\n");
        TraceFailure(Because("Get flash ID", failed));
        return 6;
    }
    uint8_t chips = 0;
    for (size_t i = 0; i < kFlashIdRecords; ++i) {
        const FlashChipId chip = FlashChipIdAt(flashId.data(), i);
        const uint32_t w0 = chip.low, w1 = chip.high;
        if (!(w0 == 0 && w1 == 0) && !(w0 == 0xFFFFFFFF && w1 == 0xFFFFFFFF)) ++chips;
    }
    const std::string flashText = FlashIdText(flashId.data());
    if (total != chips) {
        TraceLog(128,
                 "Error:Chip total from id(%d) not equal chip total from flash param(CE:%d CH:%d "
                 "ExtCE:%d Lun:%d, total:%d)",
                 chips, ce, ch, extCe, lun, total);
        return 6;
    }
    report(50);

    const uint8_t code = drive.controllerCode;
    const ControllerTexts& texts = vc_.Texts();
    const auto packageTag12 = platform::keys::text(kPackageTag12Name);
    const PackageEntry* chosen = nullptr;
    for (const PackageEntry& e : pkg.entries) {
        const std::string tag = e.Tag();
        if (code == kController5216Tag10 && !tagIs(texts, tag, FamilyTag::Tag10, 6)) continue;
        if (code == kController5216Tag11 && !tagIs(texts, tag, FamilyTag::Tag11, 6)) continue;
        if (code == kController5216Tag12 && !HasTagPrefix(tag, packageTag12, 7)) continue;
        const std::string entryId =
            UpToNul(reinterpret_cast<const uint8_t*>(e.FlashId().data()), 16);
        const bool sameId = SameText(e.FlashId(), flashText, 16);
        if (code == kController5216Tag10) {
            const bool alias =
                SameWholeText(entryId, "2CC30832E600") && SameWholeText(flashText, "2CD38932E600");
            if (!sameId && !alias) continue;
            if (!pkg.matchByFlashId && e.ChipTotal() != chips) continue;
        } else if (!sameId || (!pkg.matchByFlashId && e.ChipTotal() != chips)) {
            continue;
        }
        if (!EntryNameHolds(e, name) || !ListsTrimmedVersion(e, version)) continue;
        chosen = &e;
        break;
    }
    if (!chosen) {
        TraceLog(128,
                 "Error: %d update file can not update current fw(Current flashname=%s ver=%s,"
                 "fwRever=%s,id=%s, chip=%d).\n",
                 8, name.c_str(), version.c_str(), callerVersion.c_str(), flashText.c_str(), chips);
        return 8;
    }
    auto image = pkg.Image(*chosen, 0);
    if (!image) {
        TraceLog(128, "Error:%d update file image out of range.\n", 1);
        return 1;
    }
    if (code == kController5216Tag10 && tagIs(texts, chosen->Tag(), FamilyTag::Tag10, 6)) {
        const bool plain = image->size() >= 4 && std::memcmp(image->data(), kImageMagic, 4) == 0;
        if (wantsEnciphered == plain) {
            const auto key = imageKey();
            if (!key) {
                TraceLog(128, "Error:%d no image key.\n", 1);
                return 1;
            }
            if (plain) {
                bytes::teaEncrypt(image->data(), image->size(), *key);
            } else {
                bytes::teaDecrypt(image->data(), image->size(), *key);
            }
        }
    }

    // Behind the RAID driver the image goes by the vendor download. The
    // storage stack activates the slot its download wrote; elsewhere the
    // commit follows on its own.
    const bool standard = chosen->StandardDownload() && !RouteOf(drive).behindRaidDriver();
    const bool activatesInDownload = RouteOf(drive).throughStorageStack();
    const platform::Status downloaded =
        standard ? DownloadScanCode(drive, image->data(), image->size(), activatesInDownload, 4096)
                 : VendorDownload(drive, *image);
    if (!downloaded) {
        TraceLog(128, "Error:download code error, %s.\n", downloaded.message.c_str());
        return 5;
    }
    if (const platform::Status s =
            standard && !activatesInDownload
                ? ActivateFirmware(drive, withoutReset ? kCommitSlot1Now : kCommitSlot1AtReset)
                : platform::Status::success();
        !s) {
        TraceLog(128, "Error:Fw Commit error.\n");
        TraceFailure(Because("Fw Commit", s));
        return 5;
    }
    report(80);
    report(100);
    return standard && withoutReset ? 255 : 0;
}

platform::Status CPrivateCMD5216::VendorDownload(DriveHandle drive,
                                                 const std::vector<uint8_t>& image) {
    constexpr size_t kChunk = 4096;
    const auto fail = [&drive](const char* format) {
        const int code = DriveErrorCode(drive.device);
        return platform::Status::failure(code, FormatToString(format, code));
    };
    // Everything is checked before the first chunk: a download refused half
    // way would leave the drive with part of an image.
    if (image.empty() || image.size() > UINT32_MAX - kChunk) {
        return platform::Status::failure(
            EINVAL, FormatToString("VcDownloadCode cmd error, errcode:%d", EINVAL));
    }
    std::vector<uint8_t> buffer(kChunk);
    for (size_t at = 0; at < image.size(); at += kChunk) {
        const size_t n = std::min(kChunk, image.size() - at);
        std::fill(buffer.begin(), buffer.end(), 0);
        std::memcpy(buffer.data(), image.data() + at, n);
        if (!TraitsOfController(drive.controllerCode).downloadsThroughExchange) {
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
    DeviceSleep(std::chrono::milliseconds(1000));
    if (TraitsOfController(drive.controllerCode).downloadsThroughExchange) {
        const platform::Result<uint32_t> s = ReadUpdateStatusWord(drive);
        if (!s) {
            TraceFailure(Because("Read update status", s.status));
            return platform::Status::failure(EIO, "Error:Read update status  error!");
        }
        if (s.value != 0) {
            return platform::Status::failure(
                EIO, FormatToString("Error:Update status error, status=0x%X.\n", s.value));
        }
    }
    return platform::Status::success();
}

int CPrivateCMD5216::RecoverData(const RecoveryRequest& request) {
    return RecoverWith(request, {false, "MN-5216", kController5216Tag12});
}

bool CPrivateCMD5220::IsRightDevice(DriveHandle drive, DeviceEntry& entry) {
    if (!RouteOf(drive).carriesNvme()) return false;
    std::array<uint8_t, 4096> id{};
    if (!IdentifyDevice(drive, id.data(), 1, 0)) return false;
    entry.controllerCode = kController5220;
    drive.controllerCode = kController5220;
    std::array<uint8_t, fwinfo::kSize> info{};
    if (!vc_.ReadFirmwareInfo(drive, info.data(), info.size())) return false;
    return vc_.AuthorizeVendorCommands(drive).ok();
}

int CPrivateCMD5220::RecoverData(const RecoveryRequest& request) {
    return RecoverWith(request, {true, "MN-5220", kController5220});
}

}  // namespace glimora
