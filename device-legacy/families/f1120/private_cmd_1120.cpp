/*
 * Recognises the 1120 controller family and updates its firmware. A SATA drive in firmware mode
 * qualifies with the first family tag, an NVMe drive with the second or the sixth tag. Each
 * controller code picks a row whose base part configures the shared PackageUpdate and whose own
 * part steers Update1120's hooks. Those hooks cover reading private data after the information
 * stage, writing vendor update types with or without the standard download, checking the result
 * and stamping the revision. UpdateCode performs each chunked code write and its check.
 * RecoverData loads firmware into a source drive and copies that drive's data, sector chunk by
 * chunk, onto a target disk.
 */
#include "families/f1120/private_cmd_1120.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "bytes/order.h"
#include "commands/drive_error.h"
#include "commands/firmware_download.h"
#include "device/report/device_failure.h"
#include "device/report/text_format.h"
#include "device/report/trace_log.h"
#include "device/transport/command_route.h"
#include "device/transport/command_status.h"
#include "device/transport/device_sleep.h"
#include "device/transport/scsi_pass_through.h"
#include "device/wire/controller_traits.h"
#include "families/base/family_texts.h"
#include "families/base/fw_rever.h"
#include "families/base/package_update.h"
#include "families/recovery/recovery_target.h"
#include "table/device_table.h"
#include "wire/reply_fields.h"
#include "wire/vendor_blocks.h"

namespace glimora {
namespace {

using std::chrono::milliseconds;

// Bytes the private-data scan must cover, rounded up to whole AUs. With 16384-byte AUs that is
// (51816 + 16383) / 16384 = 4 AUs.
constexpr size_t kPrivateDataBytes = 51816;
// 128 sectors of 512 bytes, so each recovery read moves 64 KiB; only the final chunk may be
// shorter.
constexpr uint16_t kRecoveryChunkSectors = 128;
// Used both by the Tag2 and Tag6 stamp and by ModifyFwRever, with a 500 ms wait.
constexpr FwReverPlace kFwReverPlace{fwinfo::kFwRever1120, milliseconds(500),
                                     "Error:Modify Authorize error.\n"};

// Where the private data's block is named, and in which layout it is read.
enum class PrivateBlock : uint8_t { Sata, Tag2, First };
// How a downloaded first image is checked: the version the drive then
// reports, or its update status.
enum class Verify : uint8_t { TargetVersion, UpdateStatus };
// The order of the vendor code writes without the standard download: types
// 2, 1, 0, or 0, 1, 2 with the version checked after the first.
enum class VendorOrder : uint8_t { Descending, AscendingCheckedAfterFirst };
// The exchange's code writes: the chunk sizes of update types 1 and 2 (the
// others go in 16 KiB), and whether the storage stack sends every chunk whole.
struct CodeChunks {
    // Chunk sizes in bytes for the non-NVMe code write; updateType 1 uses type1 and updateType 2
    // uses type2.
    size_t type1, type2;
    // When set and the route is the storage stack, every chunk is sent at full size, zero-padded
    // past the image's end.
    bool wholeOnStorageStack;
};

// What the family's own steps do for a controller: whether its private data
// is read (firmware up to version 3) and where, how a download is checked,
// the vendor writes' order and chunks, whether update type 1 needs an SVN
// number above 500, and whether an entry of the standard download answers
// plain success.
struct Steps1120 {
    // Checked together with facts_.major <= 3 before ReadPrivateData runs.
    bool privateDataUpToMajor3;
    PrivateBlock privateBlock;
    Verify verify;
    VendorOrder order;
    // When set, update type 1 is skipped if facts_.svn is zero; the descending order ignores this
    // flag.
    bool type1NeedsSvn;
    CodeChunks chunks;
    // Selects kUpdateWrittenPlain in Written when the chosen entry uses the standard download.
    bool plainWhenEntryStandard;
};
// RowOf and PackageUpdate use the UpdateRow base. own is read by Update1120, UpdateCode and
// ReadPrivateData for the same controller code.
struct Row1120 : UpdateRow {
    Steps1120 own;
};

// 48 KiB for both types with short final chunks, against 32 KiB and 16 KiB sent whole on the
// storage stack for the Tag2 controller.
constexpr CodeChunks kChunks{48 << 10, 48 << 10, false};
constexpr CodeChunks kChunksTag2{32 << 10, 16 << 10, true};

// Columns: the update row (code, entry tag, other tag, name rule, flash ID
// alias, geometry, activation), then the family's own steps.
constexpr Row1120 kRows[] = {
    {{sealcore::kController1120Sata, FamilyTagRule(FamilyTag::Tag1, 6), kNoTag,
      NameRule::FromMajor4, kNoAlias, Geometry::FlashParametersSata, Activation::None},
     {true, PrivateBlock::Sata, Verify::TargetVersion, VendorOrder::Descending, false, kChunks,
      true}},
    {{sealcore::kController1120Tag2, FamilyTagRule(FamilyTag::Tag2, 6), kNoTag, NameRule::Always,
      kNoAlias, Geometry::FlashParameters, Activation::InDownload},
     {false, PrivateBlock::Tag2, Verify::UpdateStatus, VendorOrder::Descending, false, kChunksTag2,
      false}},
    {{sealcore::kController1120Tag6, FamilyTagRule(FamilyTag::Tag6, 8), kNoTag, NameRule::Always,
      kNoAlias, Geometry::FlashParameters, Activation::InDownload},
     {false, PrivateBlock::First, Verify::UpdateStatus, VendorOrder::AscendingCheckedAfterFirst,
      true, kChunks, false}},
    // Not the family's: no entry fits.
    {{kAnyController, kNoTag, kNoTag, NameRule::Never, kNoAlias, Geometry::FlashParameters,
      Activation::None},
     {false, PrivateBlock::First, Verify::UpdateStatus, VendorOrder::Descending, false, kChunks,
      false}},
};

// The progress values reported along the update are 10, 20, 40 and 80. The 30 is reported by
// AfterInformation.
constexpr UpdateFamily kFamily = [] {
    UpdateFamily f;
    f.progressAfterPackage = 10;
    f.information.firstSectorFirst = true;
    f.information.version = VersionField::Bytes11To18;
    f.information.name = NameField::Bytes400Up31;
    f.information.readsFlashId = true;
    f.information.chipCount = ChipCount::FirstWordNotAllOnes;
    f.information.progress = 20;
    f.versionMatch = VersionMatch::First8;
    f.chipsUnlessMatched = true;
    f.spiUnlessMatched = true;
    f.noEntry = NoEntryText::FnameFlashChipSpi;
    f.images = ImagesNeeded::AllInside;
    f.progressChosen = 40;
    f.download = Download::EntryFlagOffRaidRoute;
    f.progressDownloaded = 80;
    return f;
}();

// Copies exactly kVersionBytes bytes, so trailing blanks or NULs stay part of the string.
std::string versionOf(const uint8_t* info) {
    return std::string(reinterpret_cast<const char*>(info + fwinfo::kVersion),
                       fwinfo::kVersionBytes);
}

// True for n == 0 as well.
bool allZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Adds the 1120 steps to PackageUpdate's Run through its hooks. own_ refers into the row passed
// in, so that row must outlive the update.
class Update1120 final : public PackageUpdate {
  public:
    Update1120(CPrivateCMD1120& family, const Row1120& row, sealcore::DriveHandle drive,
               sealcore::ProgressCallback progress, int physicalNumber)
        : PackageUpdate(kFamily, row, family.Commands(), drive, std::move(progress),
                        physicalNumber),
          cmd_(family),
          own_(row.own) {}

  private:
    platform::Status AfterInformation(const uint8_t* flashParameters) override {
        // The private data is read only for rows that ask for it and only on major versions up to
        // 3. A successful read sets facts_.serialFlash from the file path stored there.
        if (own_.privateDataUpToMajor3 && facts_.major <= 3 &&
            !cmd_.ReadPrivateData(drive_, flashParameters, facts_.serialFlash)) {
            return UpdateFailure(kUpdateDriveUnreadable);
        }
        // Reported whether or not the private data was read.
        Report(30);
        return platform::Status::success();
    }

    platform::Status AfterDownload() override {
        // Waits 5 s before querying the drive after the download.
        sealcore::DeviceSleep(milliseconds(5000));
        // Rows that verify by version reread the firmware information; the others need an update
        // status word of zero.
        if (own_.verify == Verify::TargetVersion) return VersionIsTarget();
        const platform::Result<uint32_t> s = cmd_.ReadUpdateStatusWord(drive_);
        if (!s) {
            return UpdateFailure(kUpdateWriteFailed, "Error:Read update status  error!\n",
                                 "Read update status", s.status);
        }
        if (s.value != 0) {
            return UpdateFailureF(kUpdateWriteFailed,
                                  "Error:Update status error, updateFW status=0x%X.\n", s.value);
        }
        return platform::Status::success();
    }

    platform::Status WriteOwn(bool afterStandardDownload) override {
        // Type 1 is skipped only in the two orders below that test skipType1.
        const bool skipType1 = own_.type1NeedsSvn && !facts_.svn;
        if (afterStandardDownload) {
            // After a standard download only types 2 then 1 are written; type 0 is left out.
            for (int type : {2, 1}) {
                if (type == 1 && skipType1) continue;
                if (platform::Status s = WriteType(type); !s) return s;
            }
        } else if (own_.order == VendorOrder::AscendingCheckedAfterFirst) {
            for (int type : {0, 1, 2}) {
                if (type == 1 && skipType1) continue;
                if (platform::Status s = WriteType(type); !s) return s;
                // The version is checked only after type 0, and only when image_ holds data.
                if (type == 0 && !image_.empty()) {
                    sealcore::DeviceSleep(milliseconds(3000));
                    if (platform::Status s = VersionIsTarget(); !s) return s;
                }
            }
        } else {
            // Writes all three types with no svn skip; WriteType passes over any type the entry
            // lacks. The first failing write ends the loop.
            for (int type : {2, 1, 0}) {
                if (platform::Status s = WriteType(type); !s) return s;
            }
        }
        return platform::Status::success();
    }

    platform::Status Stamp() override {
        const std::string tag = entry_->Tag();
        const ControllerTexts& texts = vc_.Texts();
        bool stamp = false;
        // The Tag1 case stamps only outside the standard download and only when the version sorts
        // above the base.
        if (HasTagPrefix(tag, texts.Tag(FamilyTag::Tag1), 6)) {
            // "Greater than v2.0" as the byte order of the lower-cased texts.
            std::string current = facts_.version, base = "v2.0    ";
            for (char& c : current) c = char(std::tolower(static_cast<unsigned char>(c)));
            stamp = !entry_->StandardDownload() && current > base;
        } else if (HasTagPrefix(tag, texts.Tag(FamilyTag::Tag2), 6) ||
                   HasTagPrefix(tag, texts.Tag(FamilyTag::Tag6), 6)) {
            // Tags other than Tag1, Tag2 and Tag6 fall through without stamping and succeed.
            return StampWhenRevisionDiffers(kFwReverPlace);
        }
        if (stamp && !cmd_.ModifyFwRever(drive_, entry_->FwRever())) {
            return UpdateFailure(kUpdateStampFailed, "Error:Set FwRever error.\n");
        }
        return platform::Status::success();
    }

    UpdateAnswer Written(bool) const override {
        // Plain only when the row allows it and the entry uses the standard download.
        return own_.plainWhenEntryStandard && entry_->StandardDownload() ? kUpdateWrittenPlain
                                                                         : kUpdateWritten;
    }

    // One update type's image when the entry has it.
    platform::Status WriteType(int type) {
        // The update type indexes the entry's images. A missing image counts as success, with
        // nothing written.
        const auto data = package_.Image(*entry_, size_t(type));
        if (!data) return platform::Status::success();
        // On failure, the message keeps UpdateCode's own text and appends the type number.
        if (platform::Status s = cmd_.UpdateCode(drive_, *data, type); !s) {
            return UpdateFailure(
                kUpdateWriteFailed,
                s.message + sealcore::FormatToString("Error:Update code %d error.\n", type));
        }
        return platform::Status::success();
    }

    platform::Status VersionIsTarget() {
        std::array<uint8_t, fwinfo::kSize> again{};
        if (!vc_.ReadFirmwareInfo(drive_, again.data(), again.size())) {
            return UpdateFailureF(
                kUpdateDriveUnreadable,
                "Error:Get firmware information error after fw update, lasterror=%d.\n",
                DriveErrorCode(drive_.device));
        }
        const std::string now = versionOf(again.data());
        // Only the first 8 characters of the target and the reread version are compared.
        if (SameText(entry_->TargetVersion(), now, 8)) return platform::Status::success();
        return UpdateFailureF(kUpdateWriteFailed, "Error:Update error, (%s!= %s).\n",
                              entry_->TargetVersion().c_str(), now.c_str());
    }

    CPrivateCMD1120& cmd_;
    const Steps1120& own_;
};

}  // namespace

bool CPrivateCMD1120::IsRightDevice(sealcore::DriveHandle drive, DeviceEntry& entry,
                                    uint8_t& controllerCode) {
    std::array<uint8_t, 4096> id{};
    std::array<uint8_t, fwinfo::kSize> info{};
    const ControllerTexts& texts = vc_.Texts();
    // SATA path: the vendor mode text must read "FW MODE", the info must begin with the Tag1 text,
    // and vendor commands must authorise. itsController is taken from the info's attribute-set
    // byte only on this path.
    if (RouteOf(drive).carriesAta()) {
        if (!IdentifyDevice(drive, id.data(), 1, 0)) return false;
        if (VendorModeText(id.data()) != "FW MODE") return false;
        if (!vc_.ReadFirmwareInfo(drive, info.data(), info.size())) return false;
        if (!texts.BeginsWith(info.data(), info.size(), FamilyTag::Tag1)) return false;
        if (!vc_.AuthorizeVendorCommands(drive)) return false;
        entry.itsController = info[fwinfo::kAttributeSet];
        controllerCode = sealcore::kController1120Sata;
        return true;
    }
    if (!RouteOf(drive).carriesNvme()) return false;
    if (!IdentifyDevice(drive, id.data(), 1, 0)) return false;
    if (!vc_.ReadFirmwareInfo(drive, info.data(), info.size())) return false;
    // On the NVMe path, Tag2 is tested before Tag6. controllerCode is written only after
    // authorization succeeds, so a rejected drive leaves it unchanged.
    uint8_t code = sealcore::kControllerNone;
    if (texts.BeginsWith(info.data(), info.size(), FamilyTag::Tag2)) {
        code = sealcore::kController1120Tag2;
    } else if (texts.BeginsWith(info.data(), info.size(), FamilyTag::Tag6)) {
        code = sealcore::kController1120Tag6;
    } else {
        return false;
    }
    if (!vc_.AuthorizeVendorCommands(drive)) return false;
    controllerCode = code;
    return true;
}

uint8_t CPrivateCMD1120::updateFirmware(sealcore::DriveHandle drive, std::wstring packagePath,
                                        std::string currentFirmware,
                                        sealcore::ProgressCallback progress, int physicalNumber) {
    // The controller code picks the row for both the update and the chunk sizes that UpdateCode
    // looks up later.
    return Update1120(*this, RowOf(kRows, drive.controllerCode), drive, std::move(progress),
                      physicalNumber)
        .Run(packagePath, currentFirmware);
}

platform::Status CPrivateCMD1120::UpdateCode(sealcore::DriveHandle drive,
                                             const std::vector<uint8_t>& image, int updateType) {
    const CodeChunks& chunks = RowOf(kRows, drive.controllerCode).own.chunks;
    const size_t size = image.size();
    platform::Status ok;
    // NVMe path: fixed 64 KiB chunks at offsets in 512-byte units. The last flag is set on the
    // chunk that reaches the image's end. For example, a 150 KiB image goes as 64, 64 and 22 KiB
    // at sectors 0, 128 and 256, the third being last. An empty image sends nothing.
    if (sealcore::TraitsOfController(drive.controllerCode).writesCodeByNvmeCommand) {
        constexpr size_t kChunk = 64 << 10;
        // Type 1 maps to subtype 1, type 3 to subtype 0, and every other type to subtype 2.
        const uint8_t subType = updateType == 1 ? 1 : updateType == 3 ? 0 : 2;
        for (size_t at = 0; ok && at < size; at += kChunk) {
            const size_t n = std::min(kChunk, size - at);
            ok = vc_.WriteCodeNvme(drive, image.data() + at, n, uint32_t(at / 512), subType,
                                   at + n >= size, nullptr);
        }
    } else {
        // Other routes use 16 KiB chunks as subtype 1 for types outside 1 and 2; type 1 becomes
        // subtype 0 and type 2 becomes subtype 2 with the row's sizes.
        uint8_t subType = 1;
        size_t chunk = 16 << 10;
        if (updateType == 1) subType = 0, chunk = chunks.type1;
        if (updateType == 2) subType = 2, chunk = chunks.type2;
        // On the storage-stack route, a padded full chunk goes out if the row asks for it or the
        // subtype is 1.
        const bool wholeChunk =
            RouteOf(drive).throughStorageStack() && (chunks.wholeOnStorageStack || subType == 1);
        std::vector<uint8_t> buffer(chunk);
        for (size_t at = 0; ok && at < size; at += chunk) {
            const size_t n = std::min(chunk, size - at);
            // Zeroing the buffer on every pass keeps stale bytes out of the padding after a short
            // final chunk. For example, a 40 KiB type 2 image in 16 KiB chunks leaves 8 KiB of
            // zeros in the third.
            std::fill(buffer.begin(), buffer.end(), 0);
            std::memcpy(buffer.data(), image.data() + at, n);
            ok = vc_.WriteCode(drive, exchange::kWriteCodeAddress, buffer.data(),
                               wholeChunk ? chunk : n, subType, nullptr, 0);
        }
    }
    if (!ok) {
        return UpdateFailure(
            kUpdateWriteFailed,
            sealcore::FormatToString("Error:Write code error, updatetype=%d.\n", updateType),
            "Write code", ok);
    }
    // Types 0 and 1 are checked by a status word that must be zero. Type 2 is checked by reading
    // the SPI code back. Other types get no check.
    if (updateType == 0 || updateType == 1) {
        const platform::Result<uint32_t> s = ReadUpdateStatusWord(drive);
        if (!s) {
            return UpdateFailure(kUpdateWriteFailed, "Error:Read update status  error!\n",
                                 "Read update status", s.status);
        }
        if (s.value != 0) {
            return UpdateFailureF(kUpdateWriteFailed,
                                  "Error:Update status error, updatetype=%d status=0x%X.\n",
                                  updateType, s.value);
        }
    } else if (updateType == 2) {
        // The read-back is rounded up to whole sectors, 1000 bytes becoming 1024, and only the
        // image's own bytes are compared.
        std::vector<uint8_t> back((size + 511) / 512 * 512);
        if (const platform::Status failed = vc_.ReadSpiCode(drive, back.data(), back.size());
            !failed) {
            return UpdateFailure(
                kUpdateWriteFailed,
                sealcore::FormatToString(
                    "Error:Update status error, updatatype=%d, read spi code error.\n", updateType),
                "Read spi code", failed);
        }
        if (!std::equal(image.begin(), image.end(), back.begin())) {
            return UpdateFailureF(
                kUpdateWriteFailed,
                "Error:Update status error, updatatype=%d, SPI code not match after write.\n",
                updateType);
        }
    }
    return platform::Status::success();
}

platform::Status CPrivateCMD1120::ModifyFwRever(sealcore::DriveHandle drive,
                                                const std::string& fwRever) {
    return glimora::ModifyFwRever(vc_, drive, fwRever, kFwReverPlace);
}

// Checks the private area's magic, picks the block for the row's layout, then reads AUs from that
// block in steps of step. The first AU must carry the private-data magic. The joined AUs then need
// the check word and a stored path, whose parent directory sets serialFlash.
bool CPrivateCMD1120::ReadPrivateData(sealcore::DriveHandle drive, const uint8_t* p,
                                      uint8_t& serialFlash) {
    sealcore::TraceLog(sealcore::kTraceProgress, "ReadPrivateData() start...\n");
    const PrivateBlock where = RowOf(kRows, drive.controllerCode).own.privateBlock;
    std::vector<uint8_t> area((vendor::kPrivateAreaBytes + 511) / 512 * 512);
    if (!vc_.ReadPrivateArea(drive, area.data(), area.size()) ||
        PrivateAreaMagic(area.data()) != kPrivateAreaMagic) {
        sealcore::TraceLog(sealcore::kTraceError, "Error:Read private data(IIR) error\n");
        return false;
    }
    const uint16_t block = where == PrivateBlock::Sata   ? PrivateDataBlockSata(area.data())
                           : where == PrivateBlock::Tag2 ? PrivateDataBlockTag2(area.data())
                                                         : 1;
    const PrivateAuLayout layout = PrivateAuLayoutOf(p, where == PrivateBlock::Tag2);
    const uint32_t auSize = layout.auBytes;
    const uint16_t step = layout.step;
    const bool formA = layout.formA;
    // A geometry that would read nothing or without end is no geometry.
    if (auSize == 0 || step == 0 || auSize > (1u << 20)) {
        sealcore::TraceLog(sealcore::kTraceError, "Error:Read private data(IIR) error\n");
        return false;
    }
    const uint32_t bufferAus = uint32_t((kPrivateDataBytes + auSize - 1) / auSize);
    std::vector<uint8_t> data;
    std::vector<uint8_t> au(auSize);
    bool found = false;
    const std::array<uint8_t, 5> context{0, 0, 1, 0, 0};
    // Reads bufferAus AUs at indices 0, step, 2 step and so on. With step 2 and bufferAus 4 that
    // is 0, 2, 4, 6.
    for (uint32_t index = 0; index < bufferAus * step; index += step) {
        platform::Status ok;
        if (formA) {
            AuAddressA a;
            a.block = block, a.auIndex = index, a.auCount = step;
            a.mode = {1, 1, 1, 0, 0, 0, 0, 0};
            ok = vc_.ReadAu(drive, au.data(), au.size(), context, a, nullptr);
        } else {
            AuAddressB b;
            // Form B carries the AU index as 16 bits.
            b.block = block, b.auIndex = uint16_t(index), b.auCount = step;
            b.mode = {1, 1, 1, 0, 0, 0};
            ok = vc_.ReadAu(drive, au.data(), au.size(), context, b, nullptr);
        }
        if (!ok) {
            sealcore::TraceLog(sealcore::kTraceError,
                               "Error::Read Private data (read Au) error!\n");
            sealcore::TraceFailure(sealcore::Because("Read Au", ok));
            return false;
        }
        // (index / step) stays below bufferAus, so only the first AU is tested. A missing magic
        // stops the scan with found false.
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
        sealcore::TraceLog(sealcore::kTraceError,
                           "Error:read private data error, no private data.\n");
        return false;
    }
    const bool sata = where == PrivateBlock::Sata;
    const size_t pathAt = PrivateDataPathAt(sata);
    if (data.size() < pathAt + 1 || PrivateDataCheckWord(data.data(), sata) != kPrivateDataCheck) {
        sealcore::TraceLog(sealcore::kTraceError, "Error:Private data not right.\n");
        return false;
    }
    // The path runs to its NUL. Its file name is dropped, and the last remaining component decides
    // serialFlash. For example, "a\b_SPI\c.bin" gives "b_SPI" and so 1. A path with no backslash
    // becomes empty and gives 0.
    std::string path = UpToNul(data.data() + pathAt, data.size() - pathAt);
    path = path.substr(0, path.rfind('\\') == std::string::npos ? 0 : path.rfind('\\'));
    const size_t cut = path.rfind('\\');
    const std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
    serialFlash = last.find("_SPI") != std::string::npos ? 1 : 0;
    return true;
}

int CPrivateCMD1120::RecoverData(const RecoveryRequest& request) {
    // recovering_ stays true for the whole copy. If it turns false meanwhile, RecoverInto stops at
    // the next chunk with a failure.
    recovering_ = true;
    SetStatus("");
    Status(request, L"Running");
    const platform::Status recovered = RecoverInto(request);
    // The status text is cleared at the start and ends holding the failure message, if any. The
    // return is 1 for success and 0 for failure.
    if (!recovered) SetStatus(recovered.message);
    Status(request, L"Finish");
    recovering_ = false;
    return recovered ? 1 : 0;
}

// Order: read the firmware file, open the drives, and load the firmware into the source. Then wait
// 3 s, check the source capacity against the target and 32-bit addressing, clean the target, and
// copy. Every failure returns EIO with the text shown in the recovery status.
platform::Status CPrivateCMD1120::RecoverInto(const RecoveryRequest& request) {
    // The text the recovery's status shows.
    const auto fail = [](std::string text) {
        return platform::Status::failure(EIO, std::move(text));
    };
    std::vector<uint8_t> firmware;
    if (platform::Status s = ReadRecoveryFirmware(request.firmwareFile, firmware); !s) return s;

    RecoveryDrives drives;
    if (platform::Status s = OpenRecoveryDrives(request, drives); !s) return s;
    sealcore::DriveHandle source = drives.Source();

    if (sealcore::TraitsOfController(source.controllerCode).writesCodeByNvmeCommand) {
        // NVMe sources take the firmware as update type 3, which UpdateCode writes as subtype 0;
        // other sources get a scan-code download in 4096-byte pieces.
        if (const platform::Status s = UpdateCode(source, firmware, 3); !s) {
            TraceUpdateFailure(s);
            return fail(sealcore::FormatToString("DataRecover()-->WriteFirmware error, errcode=%d",
                                                 DriveErrorCode(source.device)));
        }
    } else {
        if (!DownloadScanCode(source, firmware.data(), firmware.size(), true, 4096))
            return fail(sealcore::FormatToString("DataRecover()-->DownloadCode error, errcode=%d",
                                                 DriveErrorCode(source.device)));
    }
    // The firmware buffer is emptied once it has been loaded, before the copy begins.
    firmware.clear();
    sealcore::DeviceSleep(milliseconds(3000));

    uint64_t capacity = 0;
    // A zero capacity counts as a failed read.
    if (!vc_.ReadRecoveryCapacity(source, &capacity) || capacity == 0)
        return fail("DataRecover()-->Get Source disk capacity error");
    if (capacity > request.target->totalSectors)
        return fail("DataRecover()-->Source disk capacity is bigger then Target Disk capacity.");
    // The recovery commands carry 32-bit addresses.
    if (capacity > 0xFFFFFFFFull)
        return fail("DataRecover()-->Source disk is beyond 32-bit addresses.");

    if (const int e = sealcore::CleanDisk(drives.target.get()); e != 0)
        return fail(
            sealcore::FormatToString("DataRecover()-->Clean target disk error, errcode=%d", e));

    std::vector<uint8_t> chunk(size_t(kRecoveryChunkSectors) * 512);
    std::vector<uint8_t> back(chunk.size());
    for (uint64_t lba = 0; lba < capacity; lba += kRecoveryChunkSectors) {
        if (!recovering_) return fail("DataRecover()-->Recovery stopped.");
        const uint16_t n = uint16_t(std::min<uint64_t>(kRecoveryChunkSectors, capacity - lba));
        const size_t bytes = size_t(n) * 512;
        // LBAs fit 32 bits after the capacity check above.
        if (!vc_.ReadRecoveryData(source, uint32_t(lba), chunk.data(), n))
            return fail(sealcore::FormatToString(
                "Read Recovery data from source disk(LBA= %llu) error, errcode=%d.",
                (unsigned long long)lba, DriveErrorCode(source.device)));
        // All-zero chunks are neither written nor verified; the target keeps what the clean left
        // there.
        if (!allZero(chunk.data(), bytes)) {
            if (!sealcore::ScsiWrite10(drives.target.get(), uint32_t(lba), chunk.data(), n, false,
                                       10, 4))
                return fail(sealcore::FormatToString(
                    "Write Target disk(LBA=%llu) error, errcode=%d.", (unsigned long long)lba,
                    DriveErrorCode(drives.target.get())));
            if (request.verify) {
                if (!sealcore::ScsiRead10(drives.target.get(), uint32_t(lba), back.data(), n, false,
                                          10, 4))
                    return fail(sealcore::FormatToString(
                        "Read Target disk(LBA=%llu) error, errcode=%d.", (unsigned long long)lba,
                        DriveErrorCode(drives.target.get())));
                if (std::memcmp(back.data(), chunk.data(), bytes) != 0)
                    return fail(sealcore::FormatToString("Read write check(LBA=%llu) error.",
                                                         (unsigned long long)lba));
            }
        }
        // For example, a capacity of 300 sectors copies 128, 128 and 44 sectors, reporting 42, 85
        // and 100 percent. Because capacity is at most 2^32, the multiplication by 100 cannot
        // overflow 64 bits.
        Percent(request, int((lba + n) * 100 / capacity));
    }
    return platform::Status::success();
}

}  // namespace glimora
