#include "families/f1092/private_cmd_1092.h"

#include <array>
#include <cstring>

#include "bytes/order.h"
#include "command_route.h"
#include "command_status.h"
#include "commands/firmware_download.h"
#include "controller_traits.h"
#include "device_failure.h"
#include "families/base/family_texts.h"
#include "families/base/fw_rever.h"
#include "families/base/model_tags.h"
#include "table/device_table.h"
#include "trace_log.h"
#include "wire/family_package.h"

namespace glimora {
namespace {

constexpr uint32_t kStampMagic = 0x8D7CC7D8;
constexpr size_t kStampBytes = 44;
constexpr const char* kToolText = "SSDKitbay-v1.0.1";

}  // namespace

bool CPrivateCMD1092::IsRightDevice(DriveHandle drive, DeviceEntry& entry) {
    const CommandRoute& route = RouteOf(drive);
    if (!route.carriesNvme() || route.behindRaidDriver()) return false;
    std::array<uint8_t, 4096> id{};
    if (!IdentifyDevice(drive, id.data(), 1, 0)) return false;
    drive.controllerCode = kController1092;
    std::array<uint8_t, fwinfo::kSize> info{};
    if (!vc_.ReadFirmwareInfo(drive, info.data(), info.size())) return false;
    if (!vc_.Texts().BeginsWith(info.data(), info.size(), FamilyTag::Tag5)) return false;
    if (!vc_.AuthorizeVendorCommands(drive)) return false;
    entry.controllerCode = kController1092;
    return true;
}

bool CPrivateCMD1092::StampImage(std::vector<uint8_t>& image, std::time_t now) {
    if (image.size() < kStampBytes || bytes::le32(image.data()) != kStampMagic) return false;
    std::tm t{};
    gmtime_r(&now, &t);
    std::memset(image.data() + 4, 0, 32);
    std::memcpy(image.data() + 4, kToolText, std::strlen(kToolText));
    bytes::putLe16(image.data() + 36, 0xAF9E);
    bytes::putLe16(image.data() + 38, uint16_t(t.tm_year + 1900));
    const uint32_t kept = bytes::le32(image.data() + 40) & (1u << 28 | 1u << 31);
    const uint32_t packed = uint32_t(t.tm_mon + 1) | uint32_t(t.tm_mday) << 5 |
                            uint32_t(t.tm_hour) << 10 | uint32_t(t.tm_min) << 16 |
                            uint32_t(t.tm_sec) << 22 | 1u << 29 | 1u << 30;
    bytes::putLe32(image.data() + 40, packed | kept);
    return true;
}

platform::Status CPrivateCMD1092::ModifyFwRever(DriveHandle drive, const std::string& fwRever) {
    return glimora::ModifyFwRever(vc_, drive, fwRever,
                                  {fwinfo::kFwRever1092, std::chrono::milliseconds(0),
                                   "Error:ModifyFwRever, Authorize error.\n"});
}

uint8_t CPrivateCMD1092::updateFirmware(DriveHandle drive, std::wstring packagePath,
                                        std::string currentFirmware, ProgressCallback progress,
                                        int) {
    TraceLog(2, "firmware update...\n");
    const uint8_t r = Update(drive, currentFirmware, progress, packagePath);
    if (r != 0 && progress) progress(100, 0);
    TraceLog(2, "firmware update end...\n");
    return r;
}

uint8_t CPrivateCMD1092::Update(DriveHandle drive, const std::string& callerVersion,
                                const ProgressCallback& progress, const std::wstring& packagePath) {
    auto report = [&](int p) { Report(progress, p); };
    UpdatePackage pkg;
    if (const uint8_t r = ReadPackage(packagePath, pkg)) return r;
    report(10);
    std::array<uint8_t, fwinfo::kSize> info{};
    if (const platform::Status failed = vc_.ReadFirmwareInfo(drive, info.data(), info.size());
        !failed) {
        TraceLog(128, "Error:Get firmware information error.\n");
        TraceFailure(Because("Get firmware information", failed));
        return 6;
    }
    const std::string version(reinterpret_cast<const char*>(info.data() + fwinfo::kVersion), 8);
    std::string name = UpToNul(info.data() + fwinfo::kRange5, 32);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    report(50);

    const TagPrefix packageTag(ModelTag::Package5);
    const PackageEntry* chosen = nullptr;
    for (const PackageEntry& e : pkg.entries) {
        if (drive.controllerCode == kController1092 && !packageTag.Begins(e.Tag())) continue;
        if (!EntryNameHolds(e, name) || !ListsVersion8(e, version)) continue;
        chosen = &e;
        break;
    }
    if (!chosen) {
        TraceLog(128,
                 "Error: %d update file can not update current fw(Current flashname=%s ver=%s,"
                 "fwRever=%s).\n",
                 8, name.c_str(), version.c_str(), callerVersion.c_str());
        return 8;
    }
    const std::string caller8 = BlankField8(callerVersion);
    auto image = pkg.Image(*chosen, 0);
    if (!image) {
        TraceLog(128, "Error:%d update file image out of range.\n", 1);
        return 1;
    }
    if (!StampImage(*image, clock_())) {
        TraceLog(128, "Error: %d update file tag not right.\n", 8);
        return 8;
    }
    if (const platform::Status s = DownloadScanCode(drive, image->data(), image->size(), true, 0);
        !s) {
        TraceLog(128, "Error:download code error, %s.\n", s.message.c_str());
        return 5;
    }
    report(80);
    if (!SameText(chosen->FwRever(), caller8, 8) && !ModifyFwRever(drive, chosen->FwRever())) {
        TraceLog(128, "Error:Set FwRever error.\n");
        return 9;
    }
    report(100);
    return 0;
}

}  // namespace glimora
