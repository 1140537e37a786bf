#include "families/f1120/private_cmd_1120.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "bytes/order.h"
#include "command_route.h"
#include "command_status.h"
#include "commands/drive_error.h"
#include "commands/firmware_download.h"
#include "commands/first_sector.h"
#include "controller_traits.h"
#include "device_failure.h"
#include "device_sleep.h"
#include "families/base/family_texts.h"
#include "families/base/fw_rever.h"
#include "families/recovery/recovery_target.h"
#include "scsi_pass_through.h"
#include "table/device_table.h"
#include "text_format.h"
#include "trace_log.h"
#include "wire/reply_fields.h"
#include "wire/vendor_blocks.h"

namespace glimora {
namespace {

using std::chrono::milliseconds;

constexpr uint32_t kTraceProgress = 2;
constexpr uint32_t kTraceError = 128;
constexpr size_t kPrivateDataBytes = 51816;
constexpr uint16_t kRecoveryChunkSectors = 128;

std::string versionOf(const uint8_t* info) {
    return std::string(reinterpret_cast<const char*>(info + fwinfo::kVersion),
                       fwinfo::kVersionBytes);
}

// "V3.1.0" -> 3: the text before the first '.', without its first character.
int majorNumber(const std::string& version) {
    const std::string head = version.substr(0, version.find('.'));
    if (head.size() < 2) return 0;
    int n = 0;
    for (size_t i = 1; i < head.size() && std::isdigit(static_cast<unsigned char>(head[i])); ++i) {
        n = n * 10 + (head[i] - '0');
        if (n > 100000) break;
    }
    return n;
}

// The number after "SVN" in the information text, 0 without one.
long svnNumber(const uint8_t* info) {
    const std::string text = UpToNul(info, fwinfo::kSize);
    const size_t at = text.find("SVN");
    if (at == std::string::npos) return 0;
    long n = 0;
    for (size_t i = at + 3; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
         ++i) {
        n = n * 10 + (text[i] - '0');
        if (n > 1000000) break;
    }
    return n;
}

bool allZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

}  // namespace

bool CPrivateCMD1120::IsRightDevice(DriveHandle drive, DeviceEntry& entry,
                                    uint8_t& controllerCode) {
    std::array<uint8_t, 4096> id{};
    std::array<uint8_t, fwinfo::kSize> info{};
    const ControllerTexts& texts = vc_.Texts();
    if (RouteOf(drive).carriesAta()) {
        if (!IdentifyDevice(drive, id.data(), 1, 0)) return false;
        if (VendorModeText(id.data()) != "FW MODE") return false;
        if (!vc_.ReadFirmwareInfo(drive, info.data(), info.size())) return false;
        if (!texts.BeginsWith(info.data(), info.size(), FamilyTag::Tag1)) return false;
        if (!vc_.AuthorizeVendorCommands(drive)) return false;
        entry.itsController = info[fwinfo::kAttributeSet];
        controllerCode = kController1120Sata;
        return true;
    }
    if (!RouteOf(drive).carriesNvme()) return false;
    if (!IdentifyDevice(drive, id.data(), 1, 0)) return false;
    if (!vc_.ReadFirmwareInfo(drive, info.data(), info.size())) return false;
    uint8_t code = kControllerNone;
    if (texts.BeginsWith(info.data(), info.size(), FamilyTag::Tag2)) {
        code = kController1120Tag2;
    } else if (texts.BeginsWith(info.data(), info.size(), FamilyTag::Tag6)) {
        code = kController1120Tag6;
    } else {
        return false;
    }
    if (!vc_.AuthorizeVendorCommands(drive)) return false;
    controllerCode = code;
    return true;
}

uint8_t CPrivateCMD1120::updateFirmware(DriveHandle drive, std::wstring packagePath,
                                        std::string currentFirmware, ProgressCallback progress,
                                        int physicalNumber) {
    TraceLog(kTraceProgress, "firmware update...\n");
    UpdatePackage pkg;
    uint8_t r = ReadPackage(packagePath, pkg);
    if (r == 0) {
        Report(progress, 10);
        r = Update(drive, currentFirmware, progress, physicalNumber, pkg);
    }
    TraceLog(kTraceProgress, "firmware update end...\n");
    return r;
}

uint8_t CPrivateCMD1120::Update(DriveHandle drive, const std::string& callerVersion,
                                const ProgressCallback& progress, int physicalNumber,
                                const UpdatePackage& pkg) {
    const uint8_t code = drive.controllerCode;
    const ControllerTexts& texts = vc_.Texts();
    std::array<uint8_t, fwinfo::kSize> info{};
    ReadFirstSector(physicalNumber);
    if (const platform::Status failed = vc_.ReadFirmwareInfo(drive, info.data(), info.size());
        !failed) {
        TraceLog(kTraceError, "Error:Get firmware information error.\n");
        TraceFailure(Because("Get firmware information", failed));
        return 6;
    }
    const std::string version = versionOf(info.data());
    const int major = majorNumber(version);
    const bool namedFirmware = code == kController1120Tag6 || code == kController1120Tag2 ||
                               (code == kController1120Sata && major > 3);
    std::string firmwareName;
    uint8_t serialFlash = 0;
    if (namedFirmware) {
        firmwareName = UpToNul(info.data() + fwinfo::kName, 31);
        serialFlash = info[fwinfo::kSerialFlash];
    }
    const bool svn = svnNumber(info.data()) > 500;

    std::array<uint8_t, 512> flashId{};
    ReadFirstSector(physicalNumber);
    if (const platform::Status failed =
            vc_.ReadFlashId(drive, flashId.data(), flashId.size(), nullptr);
        !failed) {
        TraceLog(kTraceError, "Error:Get flash ID error.\n");
        TraceFailure(Because("Get flash ID", failed));
        return 6;
    }
    uint8_t chips = 0;
    for (size_t i = 0; i < kFlashIdRecords; ++i) {
        const FlashChipId chip = FlashChipIdAt(flashId.data(), i);
        if (!(chip.low == 0 && chip.high == 0) && chip.low != 0xFFFFFFFF) ++chips;
    }
    const std::string flashText = FlashIdText(flashId.data());

    std::array<uint8_t, 512> params{};
    ReadFirstSector(physicalNumber);
    if (const platform::Status failed =
            vc_.ReadFlashParameters(drive, params.data(), params.size(), nullptr);
        !failed) {
        TraceLog(kTraceError, "Error:GetFlashParam() error\n");
        TraceFailure(Because("GetFlashParam", failed));
        return 6;
    }
    const FlashGeometry g = FlashParametersGeometry(params.data(), code == kController1120Sata);
    if (g.Total() != chips) {
        TraceLog(kTraceError,
                 "Error:Chip total from id(%d) not equal chip total from flash param(CE:%d CH:%d "
                 "ExtCE:%d Lun:%d, total:%d)",
                 chips, g.ce, g.ch, g.extCe, g.lun, g.Total());
        return 6;
    }
    Report(progress, 20);
    if (code == kController1120Sata && major <= 3) {
        if (!ReadPrivateData(drive, params.data(), serialFlash)) return 6;
    }
    Report(progress, 30);

    // The entry for this drive.
    std::optional<std::string> tag;
    size_t tagLength = 0;
    if (code == kController1120Sata) tag = texts.Tag(FamilyTag::Tag1), tagLength = 6;
    if (code == kController1120Tag2) tag = texts.Tag(FamilyTag::Tag2), tagLength = 6;
    if (code == kController1120Tag6) tag = texts.Tag(FamilyTag::Tag6), tagLength = 8;
    const PackageEntry* chosen = nullptr;
    for (const PackageEntry& e : pkg.entries) {
        if (!HasTagPrefix(e.Tag(), tag, tagLength)) continue;
        if (!SameText(e.FlashId(), flashText, 16)) continue;
        if (!pkg.matchByFlashId && (e.ChipTotal() != chips || e.HaveSpi() != serialFlash)) continue;
        if (namedFirmware && !EntryNameHolds(e, firmwareName)) continue;
        if (!ListsVersion8(e, version)) continue;
        chosen = &e;
        break;
    }
    if (!chosen) {
        TraceLog(kTraceError,
                 "Error: %d update file can not update current fw(Current fname=%s ver=%s,"
                 "fwRever=%s, flashid=%s, chip=%d, haveSPI=%d).\n",
                 8, firmwareName.c_str(), version.c_str(), callerVersion.c_str(), flashText.c_str(),
                 chips, serialFlash);
        return 8;
    }
    const PackageEntry& entry = *chosen;
    // A damaged entry is refused before anything is written.
    if (!pkg.ImagesInside(entry)) {
        TraceLog(kTraceError, "Error:%d update file image out of range.\n", 1);
        return 1;
    }
    const std::string caller8 = BlankField8(callerVersion);
    Report(progress, 40);

    auto image = [&](int type) { return pkg.Image(entry, size_t(type)); };
    auto writeType = [&](int type) -> uint8_t {
        const auto data = image(type);
        if (!data) return 0;
        const uint8_t result = UpdateCode(drive, *data, type);
        if (result != 0) TraceLog(kTraceError, "Error:Update code %d error.\n", type);
        return result;
    };
    auto versionIsTarget = [&](bool* unreadable) {
        std::array<uint8_t, fwinfo::kSize> again{};
        *unreadable = !vc_.ReadFirmwareInfo(drive, again.data(), again.size());
        if (*unreadable) {
            TraceLog(kTraceError,
                     "Error:Get firmware information error after fw update, lasterror=%d.\n",
                     DriveErrorCode(drive.device));
            return false;
        }
        const std::string now = versionOf(again.data());
        if (SameText(entry.TargetVersion(), now, 8)) return true;
        TraceLog(kTraceError, "Error:Update error, (%s!= %s).\n", entry.TargetVersion().c_str(),
                 now.c_str());
        return false;
    };

    const bool routeA = (code == kController1120Sata || code == kController1120Tag2 ||
                         code == kController1120Tag6) &&
                        entry.StandardDownload() && !RouteOf(drive).behindRaidDriver();
    if (routeA) {
        if (const auto first = image(0)) {
            if (const platform::Status s = DownloadScanCode(drive, first->data(), first->size(),
                                                            code != kController1120Sata, 0);
                !s) {
                TraceLog(kTraceError, "Error:download code error, %s.\n", s.message.c_str());
                return 5;
            }
            Report(progress, 80);
            DeviceSleep(milliseconds(5000));
            if (code == kController1120Sata) {
                bool unreadable = false;
                if (!versionIsTarget(&unreadable)) return unreadable ? 6 : 5;
            } else {
                const platform::Result<uint32_t> s = ReadUpdateStatusWord(drive);
                if (!s) {
                    TraceLog(kTraceError, "Error:Read update status  error!\n");
                    TraceFailure(Because("Read update status", s.status));
                    return 5;
                }
                if (s.value != 0) {
                    TraceLog(kTraceError, "Error:Update status error, updateFW status=0x%X.\n",
                             s.value);
                    return 5;
                }
            }
        }
        for (int type : {2, 1}) {
            if (type == 1 && code == kController1120Tag6 && !svn) continue;
            if (const uint8_t r = writeType(type)) return r;
        }
    } else if (code == kController1120Tag6) {
        for (int type : {0, 1, 2}) {
            if (type == 1 && !svn) continue;
            if (const uint8_t r = writeType(type)) return r;
            if (type == 0 && image(0)) {
                DeviceSleep(milliseconds(3000));
                bool unreadable = false;
                if (!versionIsTarget(&unreadable)) return unreadable ? 6 : 5;
            }
        }
    } else {
        for (int type : {2, 1, 0}) {
            if (const uint8_t r = writeType(type)) return r;
        }
    }

    bool stamp = false;
    const auto tag1 = texts.Tag(FamilyTag::Tag1);
    const auto tag2 = texts.Tag(FamilyTag::Tag2);
    const auto tag6 = texts.Tag(FamilyTag::Tag6);
    if (HasTagPrefix(entry.Tag(), tag1, 6)) {
        // "Greater than v2.0" as the byte order of the lower-cased texts.
        std::string current = version, base = "v2.0    ";
        for (char& c : current) c = char(std::tolower(static_cast<unsigned char>(c)));
        stamp = !entry.StandardDownload() && current > base;
    } else if (HasTagPrefix(entry.Tag(), tag2, 6) || HasTagPrefix(entry.Tag(), tag6, 6)) {
        stamp = !SameText(entry.FwRever(), caller8, 8);
    }
    if (stamp && !ModifyFwRever(drive, entry.FwRever())) {
        TraceLog(kTraceError, "Error:Set FwRever error.\n");
        return 9;
    }
    Report(progress, 100);
    return code == kController1120Sata && entry.StandardDownload() ? 255 : 0;
}

uint8_t CPrivateCMD1120::UpdateCode(DriveHandle drive, const std::vector<uint8_t>& image,
                                    int updateType) {
    const uint8_t code = drive.controllerCode;
    const size_t size = image.size();
    platform::Status ok;
    if (TraitsOfController(code).writesCodeByNvmeCommand) {
        constexpr size_t kChunk = 64 << 10;
        const uint8_t subType = updateType == 1 ? 1 : updateType == 3 ? 0 : 2;
        for (size_t at = 0; ok && at < size; at += kChunk) {
            const size_t n = std::min(kChunk, size - at);
            ok = vc_.WriteCodeNvme(drive, image.data() + at, n, uint32_t(at / 512), subType,
                                   at + n >= size, nullptr);
        }
    } else {
        uint8_t subType = 1;
        size_t chunk = 16 << 10;
        if (updateType == 1) subType = 0, chunk = code == kController1120Tag2 ? 32 << 10 : 48 << 10;
        if (updateType == 2) subType = 2, chunk = code == kController1120Tag2 ? 16 << 10 : 48 << 10;
        const bool wholeChunk =
            RouteOf(drive).throughStorageStack() && (code == kController1120Tag2 || subType == 1);
        std::vector<uint8_t> buffer(chunk);
        for (size_t at = 0; ok && at < size; at += chunk) {
            const size_t n = std::min(chunk, size - at);
            std::fill(buffer.begin(), buffer.end(), 0);
            std::memcpy(buffer.data(), image.data() + at, n);
            ok = vc_.WriteCode(drive, exchange::kWriteCodeAddress, buffer.data(),
                               wholeChunk ? chunk : n, subType, nullptr, 0);
        }
    }
    if (!ok) {
        TraceLog(kTraceError, "Error:Write code error, updatetype=%d.\n", updateType);
        TraceFailure(Because("Write code", ok));
        return 5;
    }
    if (updateType == 0 || updateType == 1) {
        const platform::Result<uint32_t> s = ReadUpdateStatusWord(drive);
        if (!s) {
            TraceLog(kTraceError, "Error:Read update status  error!\n");
            TraceFailure(Because("Read update status", s.status));
            return 5;
        }
        if (s.value != 0) {
            TraceLog(kTraceError, "Error:Update status error, updatetype=%d status=0x%X.\n",
                     updateType, s.value);
            return 5;
        }
    } else if (updateType == 2) {
        std::vector<uint8_t> back((size + 511) / 512 * 512);
        if (const platform::Status failed = vc_.ReadSpiCode(drive, back.data(), back.size());
            !failed) {
            TraceLog(kTraceError,
                     "Error:Update status error, updatatype=%d, read spi code error.\n",
                     updateType);
            TraceFailure(Because("Read spi code", failed));
            return 5;
        }
        if (!std::equal(image.begin(), image.end(), back.begin())) {
            TraceLog(kTraceError,
                     "Error:Update status error, updatatype=%d, SPI code not match after write.\n",
                     updateType);
            return 5;
        }
    }
    return 0;
}

platform::Status CPrivateCMD1120::ModifyFwRever(DriveHandle drive, const std::string& fwRever) {
    return glimora::ModifyFwRever(
        vc_, drive, fwRever,
        {fwinfo::kFwRever1120, milliseconds(500), "Error:Modify Authorize error.\n"});
}

bool CPrivateCMD1120::ReadPrivateData(DriveHandle drive, const uint8_t* p, uint8_t& serialFlash) {
    TraceLog(kTraceProgress, "ReadPrivateData() start...\n");
    const uint8_t code = drive.controllerCode;
    std::vector<uint8_t> area((vendor::kPrivateAreaBytes + 511) / 512 * 512);
    if (!vc_.ReadPrivateArea(drive, area.data(), area.size()) ||
        PrivateAreaMagic(area.data()) != kPrivateAreaMagic) {
        TraceLog(kTraceError, "Error:Read private data(IIR) error\n");
        return false;
    }
    uint16_t block = 1;
    if (code == kController1120Sata) block = PrivateDataBlockSata(area.data());
    if (code == kController1120Tag2) block = PrivateDataBlockTag2(area.data());

    const PrivateAuLayout layout = PrivateAuLayoutOf(p, code == kController1120Tag2);
    const uint32_t auSize = layout.auBytes;
    const uint16_t step = layout.step;
    const bool formA = layout.formA;
    // A geometry that would read nothing or without end is no geometry.
    if (auSize == 0 || step == 0 || auSize > (1u << 20)) {
        TraceLog(kTraceError, "Error:Read private data(IIR) error\n");
        return false;
    }
    const uint32_t bufferAus = uint32_t((kPrivateDataBytes + auSize - 1) / auSize);
    std::vector<uint8_t> data;
    std::vector<uint8_t> au(auSize);
    bool found = false;
    const std::array<uint8_t, 5> context{0, 0, 1, 0, 0};
    for (uint32_t index = 0; index < bufferAus * step; index += step) {
        platform::Status ok;
        if (formA) {
            AuAddressA a;
            a.block = block, a.auIndex = index, a.auCount = step;
            a.mode = {1, 1, 1, 0, 0, 0, 0, 0};
            ok = vc_.ReadAu(drive, au.data(), au.size(), context, a, nullptr);
        } else {
            AuAddressB b;
            b.block = block, b.auIndex = uint16_t(index), b.auCount = step;
            b.mode = {1, 1, 1, 0, 0, 0};
            ok = vc_.ReadAu(drive, au.data(), au.size(), context, b, nullptr);
        }
        if (!ok) {
            TraceLog(kTraceError, "Error::Read Private data (read Au) error!\n");
            TraceFailure(Because("Read Au", ok));
            return false;
        }
        if ((index / step) % bufferAus == 0) {
            if (PrivateDataMagic(au.data()) == kPrivateDataMagic) {
                found = true;
            } else {
                break;
            }
        }
        data.insert(data.end(), au.begin(), au.end());
    }
    if (!found) {
        TraceLog(kTraceError, "Error:read private data error, no private data.\n");
        return false;
    }
    const bool sata = code == kController1120Sata;
    const size_t pathAt = PrivateDataPathAt(sata);
    if (data.size() < pathAt + 1 || PrivateDataCheckWord(data.data(), sata) != kPrivateDataCheck) {
        TraceLog(kTraceError, "Error:Private data not right.\n");
        return false;
    }
    std::string path = UpToNul(data.data() + pathAt, data.size() - pathAt);
    path = path.substr(0, path.rfind('\\') == std::string::npos ? 0 : path.rfind('\\'));
    const size_t cut = path.rfind('\\');
    const std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
    serialFlash = last.find("_SPI") != std::string::npos ? 1 : 0;
    return true;
}

int CPrivateCMD1120::RecoverData(const RecoveryRequest& request) {
    recovering_ = true;
    SetStatus("");
    Status(request, L"Running");
    const platform::Status recovered = RecoverInto(request);
    if (!recovered) SetStatus(recovered.message);
    Status(request, L"Finish");
    recovering_ = false;
    return recovered ? 1 : 0;
}

platform::Status CPrivateCMD1120::RecoverInto(const RecoveryRequest& request) {
    // The text the recovery's status shows.
    const auto fail = [](std::string text) {
        return platform::Status::failure(EIO, std::move(text));
    };
    std::vector<uint8_t> firmware;
    if (platform::Status s = ReadRecoveryFirmware(request.firmwareFile, firmware); !s) return s;

    RecoveryDrives drives;
    if (platform::Status s = OpenRecoveryDrives(request, drives); !s) return s;
    DriveHandle source = drives.Source();

    if (TraitsOfController(source.controllerCode).writesCodeByNvmeCommand) {
        if (UpdateCode(source, firmware, 3) != 0)
            return fail(FormatToString("DataRecover()-->WriteFirmware error, errcode=%d",
                                       DriveErrorCode(source.device)));
    } else {
        if (!DownloadScanCode(source, firmware.data(), firmware.size(), true, 4096))
            return fail(FormatToString("DataRecover()-->DownloadCode error, errcode=%d",
                                       DriveErrorCode(source.device)));
    }
    firmware.clear();
    DeviceSleep(milliseconds(3000));

    uint64_t capacity = 0;
    if (!vc_.ReadRecoveryCapacity(source, &capacity) || capacity == 0)
        return fail("DataRecover()-->Get Source disk capacity error");
    if (capacity > request.target->totalSectors)
        return fail("DataRecover()-->Source disk capacity is bigger then Target Disk capacity.");
    // The recovery commands carry 32-bit addresses.
    if (capacity > 0xFFFFFFFFull)
        return fail("DataRecover()-->Source disk is beyond 32-bit addresses.");

    if (const int e = CleanDisk(drives.target.get()); e != 0)
        return fail(FormatToString("DataRecover()-->Clean target disk error, errcode=%d", e));

    std::vector<uint8_t> chunk(size_t(kRecoveryChunkSectors) * 512);
    std::vector<uint8_t> back(chunk.size());
    for (uint64_t lba = 0; lba < capacity; lba += kRecoveryChunkSectors) {
        if (!recovering_) return fail("DataRecover()-->Recovery stopped.");
        const uint16_t n = uint16_t(std::min<uint64_t>(kRecoveryChunkSectors, capacity - lba));
        const size_t bytes = size_t(n) * 512;
        if (!vc_.ReadRecoveryData(source, uint32_t(lba), chunk.data(), n))
            return fail(
                FormatToString("Read Recovery data from source disk(LBA= %llu) error, errcode=%d.",
                               (unsigned long long)lba, DriveErrorCode(source.device)));
        if (!allZero(chunk.data(), bytes)) {
            if (!ScsiWrite10(drives.target.get(), uint32_t(lba), chunk.data(), n, false, 10, 4))
                return fail(FormatToString("Write Target disk(LBA=%llu) error, errcode=%d.",
                                           (unsigned long long)lba,
                                           DriveErrorCode(drives.target.get())));
            if (request.verify) {
                if (!ScsiRead10(drives.target.get(), uint32_t(lba), back.data(), n, false, 10, 4))
                    return fail(FormatToString("Read Target disk(LBA=%llu) error, errcode=%d.",
                                               (unsigned long long)lba,
                                               DriveErrorCode(drives.target.get())));
                if (std::memcmp(back.data(), chunk.data(), bytes) != 0)
                    return fail(FormatToString("Read write check(LBA=%llu) error.",
                                               (unsigned long long)lba));
            }
        }
        Percent(request, int((lba + n) * 100 / capacity));
    }
    return platform::Status::success();
}

}  // namespace glimora
