#include "families/f1202/private_cmd_1202.h"

#include <array>
#include <chrono>
#include <cstring>

#include "command_route.h"
#include "command_status.h"
#include "commands/drive_error.h"
#include "commands/firmware_download.h"
#include "controller_traits.h"
#include "device_failure.h"
#include "device_sleep.h"
#include "families/base/family_texts.h"
#include "families/base/model_tags.h"
#include "table/device_table.h"
#include "trace_log.h"
#include "wire/family_package.h"

namespace glimora {
namespace {

constexpr size_t kLogPageBytes = 4096;
constexpr uint8_t kInfoLogPage = 0xC1;
constexpr uint8_t kCommitSlot1Now = 0x19;

}  // namespace

bool CPrivateCMD1202::ReadFwInfoText(DriveHandle drive, std::string& text, size_t destinationSize) {
    std::array<uint8_t, kLogPageBytes> page{};
    if (destinationSize == 0 ||
        !NvmeGetLogPage(drive, page.data(), uint32_t(page.size()), kInfoLogPage, 0, nullptr)) {
        return false;
    }
    const std::string_view all(reinterpret_cast<const char*>(page.data()), page.size());
    const TagPrefix tagA(ModelTag::A1202), tagE(ModelTag::E1202);
    size_t at = std::string::npos;
    for (size_t i = 416; i <= 495 && at == std::string::npos; ++i) {
        if (tagA.Begins(all.substr(i))) at = i;
    }
    for (size_t i = 0; i < all.size() && at == std::string::npos; ++i) {
        if (tagE.Begins(all.substr(i))) at = i;
    }
    if (at == std::string::npos) return false;
    text = UpToNul(page.data() + at, std::min(page.size() - at, destinationSize - 1));
    return true;
}

uint8_t CPrivateCMD1202::CodeOf(const std::string& text) {
    if (text.find("MAP1602") != std::string::npos) return kController1202Map1602;
    if (text.find("MAP1102") == std::string::npos) return kController1202;
    return kControllerMaxio9;
}

bool CPrivateCMD1202::IsRightDevice(DriveHandle drive, DeviceEntry& entry) {
    if (!RouteOf(drive).carriesNvme()) return false;
    std::string text;
    if (!ReadFwInfoText(drive, text, kLogPageBytes)) return false;
    code_ = CodeOf(text);
    entry.controllerCode = code_;
    return true;
}

uint8_t CPrivateCMD1202::updateFirmware(DriveHandle drive, std::wstring packagePath,
                                        std::string currentFirmware, ProgressCallback progress,
                                        int) {
    TraceLog(2, "firmware update...\n");
    const uint8_t r = Update(drive, currentFirmware, progress, packagePath);
    TraceLog(2, "firmware update end...\n");
    return r;
}

uint8_t CPrivateCMD1202::Update(DriveHandle drive, const std::string& callerVersion,
                                const ProgressCallback& progress, const std::wstring& packagePath) {
    auto report = [&](int p) { Report(progress, p); };
    report(10);
    UpdatePackage pkg;
    if (const uint8_t r = ReadPackage(packagePath, pkg)) return r;
    std::string text;
    if (!ReadFwInfoText(drive, text, 128)) {
        TraceLog(128, "Error:%d Read fw info error.\n", 6);
        return 6;
    }
    const bool tagE = BeginsWithTag(text, ModelTag::E1202);
    std::string version = tagE ? (text.size() > 16 ? text.substr(16, 4) : "")
                               : (text.size() > 12 ? text.substr(12, 12) : "");
    version = Trimmed(version);
    const std::string name = text.size() > 8 ? text.substr(text.size() - 8) : text;
    report(40);

    const uint8_t code = drive.controllerCode;
    const TagPrefix tagA(ModelTag::A1202), tagB(ModelTag::B1202), tagC(ModelTag::C1202);
    const PackageEntry* chosen = nullptr;
    for (const PackageEntry& e : pkg.entries) {
        const std::string tag = e.Tag();
        if (code == kController1202 && !tagA.Begins(tag) && !tagB.Begins(tag)) continue;
        if (code == kController1202Map1602 && !tagC.Begins(tag)) continue;
        if (!EntryNameHolds(e, name) || !ListsTrimmedVersion(e, version)) continue;
        chosen = &e;
        break;
    }
    if (!chosen) {
        TraceLog(128,
                 "Error: %d update file can not update current fw(Current fname=%s ver=%s,"
                 "fwRever=%s).\n",
                 8, name.c_str(), version.c_str(), callerVersion.c_str());
        return 8;
    }
    const auto image = pkg.Image(*chosen, 0);
    if (!image) {
        TraceLog(128, "Error:%d update file image out of range.\n", 1);
        return 1;
    }
    report(80);

    // Behind the RAID driver the image goes by the vendor download.
    if (RouteOf(drive).behindRaidDriver()) {
        if (const platform::Status s = vc_.VcDownloadImage(drive, image->data(), image->size());
            !s) {
            TraceLog(128, "Error:VC download code error, %s.\n", "");
            TraceFailure(Because("VC download code", s));
            return 5;
        }
        DeviceSleep(std::chrono::milliseconds(1000));
        if (const platform::Status s = vc_.VcCommit(drive, 1, 1); !s) {
            TraceLog(128, "Error:VC Fw Commit error.\n");
            TraceFailure(Because("VC Fw Commit", s));
            return 5;
        }
        report(100);
        return 0;
    }
    if (const platform::Status s =
            DownloadScanCode(drive, image->data(), image->size(), false, 4096);
        !s) {
        TraceLog(128, "Error:download code error, %s.\n", s.message.c_str());
        return 5;
    }
    DeviceSleep(std::chrono::milliseconds(1000));
    // A commit the drive refused leaves its old firmware running: not written.
    if (const platform::Status s = ActivateFirmware(drive, kCommitSlot1Now); !s) {
        TraceLog(128, "Error:Fw Commit error, errcode:%d.\n", DriveErrorCode(drive.device));
        TraceFailure(Because("Fw Commit", s));
        return 5;
    }
    report(100);
    return 255;
}

}  // namespace glimora
