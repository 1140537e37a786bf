/*
 * Runs one package-based firmware update in a fixed order. Update reads the package, ReadDrive and
 * ReadFlash fill facts_ from the vendor information and flash replies, ChooseEntry takes the first
 * entry that Fits those facts, and Write downloads, writes and stamps. Family-wide settings come
 * from family_ and per-controller ones from row_; subclasses replace single steps through the
 * virtual hooks, whose defaults here do nothing and succeed. Every failure is a Status whose error
 * is an UpdateAnswer code and whose message is the trace text, which Run logs once and turns into
 * the returned byte.
 */
#include "families/base/package_update.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdarg>

#include "commands/drive_error.h"
#include "commands/firmware_download.h"
#include "commands/first_sector.h"
#include "device/report/text_format.h"
#include "device/report/trace_log.h"
#include "device/transport/command_route.h"
#include "device/transport/command_status.h"
#include "device/transport/device_sleep.h"
#include "device/wire/firmware_capabilities.h"
#include "families/base/family_base.h"
#include "families/base/family_texts.h"
#include "platform/keys.h"
#include "wire/reply_fields.h"
#include "wire/text_functions.h"

namespace glimora {
namespace {

constexpr size_t kIdentifyControllerBytes = 4096;
constexpr size_t kFlashReplyBytes = 512;

// "V3.1.0" -> 3: the text before the first '.', without its first character.
int majorNumber(const std::string& version) {
    // Without a '.', find gives npos and the whole text is the head; a head shorter than 2
    // characters gives 0.
    const std::string head = version.substr(0, version.find('.'));
    if (head.size() < 2) return 0;
    int n = 0;
    // Digits are read from the second character up to the first non-digit, so "V12a.3" gives 12;
    // the loop stops once the number passes 100000.
    for (size_t i = 1; i < head.size() && std::isdigit(static_cast<unsigned char>(head[i])); ++i) {
        n = n * 10 + (head[i] - '0');
        if (n > 100000) break;
    }
    return n;
}

// The number after "SVN" in the information text, 0 without one.
long svnNumber(const uint8_t* info) {
    // The text is cut at the first NUL in the block, so an "SVN" after it is not found.
    const std::string text = UpToNul(info, fwinfo::kSize);
    const size_t at = text.find("SVN");
    if (at == std::string::npos) return 0;
    long n = 0;
    // For example "SVN512" gives 512; reading stops at the first non-digit or once the number
    // passes 1000000.
    for (size_t i = at + 3; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
         ++i) {
        n = n * 10 + (text[i] - '0');
        if (n > 1000000) break;
    }
    return n;
}

// A record whose two first words are both zero is skipped under either rule; the rule decides
// which all-ones records are left out. For example low 0xFFFFFFFF with high 0 counts under
// NeitherWordAllOnes but not under FirstWordNotAllOnes.
uint8_t countChips(const uint8_t* flashId, ChipCount rule) {
    uint8_t chips = 0;
    for (size_t i = 0; i < kFlashIdRecords; ++i) {
        const FlashChipId chip = FlashChipIdAt(flashId, i);
        if (chip.low == 0 && chip.high == 0) continue;
        const bool allOnes = rule == ChipCount::FirstWordNotAllOnes
                                 ? chip.low == 0xFFFFFFFF
                                 : chip.low == 0xFFFFFFFF && chip.high == 0xFFFFFFFF;
        if (!allOnes) ++chips;
    }
    return chips;
}

}  // namespace

platform::Status UpdateFailure(UpdateAnswer code, std::string traceText) {
    return platform::Status::failure(code, std::move(traceText));
}

platform::Status UpdateFailureF(UpdateAnswer code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = sealcore::FormatToStringV(format, args);
    va_end(args);
    return UpdateFailure(code, std::move(text));
}

platform::Status UpdateFailure(UpdateAnswer code, const std::string& line, const std::string& what,
                               const platform::Status& why) {
    const platform::Status reason = sealcore::Because(what, why);
    // When the underlying reason yields no message only the line is kept; otherwise the reason's
    // message follows the line and ends with its own newline.
    return UpdateFailure(code, reason.message.empty() ? line : line + reason.message + "\n");
}

void TraceUpdateFailure(const platform::Status& failure) {
    // Successes and failures without text log nothing.
    if (!failure.ok() && !failure.message.empty())
        sealcore::TraceLog(sealcore::kTraceError, "%s", failure.message.c_str());
}

platform::Status DownloadAndActivate(sealcore::DriveHandle drive, const std::vector<uint8_t>& image,
                                     uint32_t chunk, Activation activation,
                                     bool activateWithoutReset) {
    // Under ByRoute the route decides: through the storage stack the download itself activates,
    // elsewhere a separate commit follows below.
    const bool inStorageStack = RouteOf(drive).throughStorageStack();
    const bool activates = activation == Activation::InDownload ||
                           (activation == Activation::ByRoute && inStorageStack);
    if (const platform::Status s =
            DownloadScanCode(drive, image.data(), image.size(), activates, chunk);
        !s) {
        return UpdateFailureF(kUpdateWriteFailed, "Error:download code error, %s.\n",
                              s.message.c_str());
    }
    if (activation == Activation::CommitAtOnce) {
        // CommitAtOnce waits one second after the download before committing slot 1.
        sealcore::DeviceSleep(std::chrono::milliseconds(1000));
        // A commit the drive refused leaves its old firmware running: not written.
        if (const platform::Status s = ActivateFirmware(drive, kCommitSlot1Now); !s) {
            return UpdateFailure(kUpdateWriteFailed,
                                 sealcore::FormatToString("Error:Fw Commit error, errcode:%d.\n",
                                                          DriveErrorCode(drive.device)),
                                 "Fw Commit", s);
        }
    } else if (activation == Activation::ByRoute && !inStorageStack) {
        // A drive whose Identify Controller reported activation without reset gets slot 1
        // committed now; otherwise the commit takes effect at the next reset.
        const uint8_t commit = activateWithoutReset ? kCommitSlot1Now : kCommitSlot1AtReset;
        if (const platform::Status s = ActivateFirmware(drive, commit); !s) {
            return UpdateFailure(kUpdateWriteFailed, "Error:Fw Commit error.\n", "Fw Commit", s);
        }
    }
    return platform::Status::success();
}

PackageUpdate::PackageUpdate(const UpdateFamily& family, const UpdateRow& row, VendorCommandSet& vc,
                             sealcore::DriveHandle drive, sealcore::ProgressCallback progress,
                             int physicalNumber)
    : family_(family),
      row_(row),
      vc_(vc),
      drive_(drive),
      progress_(std::move(progress)),
      physicalNumber_(physicalNumber) {}

uint8_t PackageUpdate::Run(const std::wstring& packagePath, const std::string& callerVersion) {
    sealcore::TraceLog(sealcore::kTraceProgress, "firmware update...\n");
    // Stored before Update because ChooseEntry's failure texts and StampWhenRevisionDiffers read
    // it.
    callerVersion_ = callerVersion;
    const UpdateResult result = Update(packagePath);
    if (!result) {
        TraceUpdateFailure(result.status);
        // With reportsZeroOnFailure the caller's last progress after a failure is 0.
        if (family_.reportsZeroOnFailure) Report(0);
    }
    if (family_.tracesEnd) sealcore::TraceLog(sealcore::kTraceProgress, "firmware update end...\n");
    // The byte is the written code on success, otherwise the failure's UpdateAnswer code.
    return result ? uint8_t(result.value) : uint8_t(result.status.error);
}

UpdateResult PackageUpdate::Update(const std::wstring& packagePath) {
    Report(family_.progressBeforePackage);
    // A nonzero result of ReadUpdatePackage becomes the answer code as it stands.
    if (const uint8_t r = ReadUpdatePackage(std::filesystem::path(packagePath), package_)) {
        return UpdateResult::failure(
            UpdateFailureF(UpdateAnswer(r), "Error:%d Read Update file error.\n", r));
    }
    Report(family_.progressAfterPackage);
    if (platform::Status s = ReadDrive(); !s) return UpdateResult::failure(std::move(s));
    if (platform::Status s = ChooseEntry(); !s) return UpdateResult::failure(std::move(s));
    // A damaged entry is refused before anything is written.
    auto first = package_.Image(*entry_, 0);
    // Under AllInside every image the entry names must lie within the file and the first may be
    // absent; otherwise the first image alone must be readable. A refusal answers
    // kUpdatePackageUnusable before any write.
    const bool images =
        family_.images == ImagesNeeded::AllInside ? package_.ImagesInside(*entry_) : bool(first);
    if (!images) {
        return UpdateResult::failure(UpdateFailureF(
            kUpdatePackageUnusable, "Error:%d update file image out of range.\n", 1));
    }
    // image_ stays empty when the entry has no first image, and Write then skips the standard
    // download.
    if (first) image_ = std::move(*first);
    Report(family_.progressChosen);
    // PrepareImage runs after the entry is chosen, so an override may use entry_ and facts_.
    if (platform::Status s = PrepareImage(image_); !s) return UpdateResult::failure(std::move(s));
    UpdateResult written = Write();
    // 100 is reported only after Stamp too has succeeded, since Write includes it.
    if (written) Report(100);
    return written;
}

platform::Status PackageUpdate::ReadDrive() {
    const InformationReading& how = family_.information;
    // Identify Controller is read only to learn whether the drive activates firmware without a
    // reset, which ByRoute uses in DownloadAndActivate.
    if (how.identifiesFirst) {
        std::array<uint8_t, kIdentifyControllerBytes> id{};
        if (!sealcore::IdentifyDevice(drive_, id.data(), 1, 0))
            return UpdateFailure(kUpdateDriveUnreadable, "Error:IdentifyDevice error.\n");
        facts_.activateWithoutReset = sealcore::NvmeFirmwareInfoOf(id.data()).activateWithoutReset;
    }
    std::array<uint8_t, fwinfo::kSize> info{};
    // Sector 0 is read first for families that ask for it; its outcome is not checked.
    if (how.firstSectorFirst) ReadFirstSector(physicalNumber_);
    if (const platform::Status failed = vc_.ReadFirmwareInfo(drive_, info.data(), info.size());
        !failed) {
        return UpdateFailure(kUpdateDriveUnreadable, "Error:Get firmware information error.\n",
                             "Get firmware information", failed);
    }
    // Bytes11To18 keeps the version bytes as they stand, NULs and blanks included; the other field
    // goes through FirmwareVersion5216.
    facts_.version =
        how.version == VersionField::Bytes11To18
            ? std::string(reinterpret_cast<const char*>(info.data() + fwinfo::kVersion),
                          fwinfo::kVersionBytes)
            : FirmwareVersion5216(info.data());
    facts_.major = majorNumber(facts_.version);
    // Only whether the number exceeds 500 is kept: "SVN512" gives true, "SVN500" false.
    facts_.svn = svnNumber(info.data()) > 500;
    // Under FromMajor4, "V4.1.0" gives major 4 and requires the name; "V3.9.0" gives 3 and does
    // not.
    facts_.nameRequired =
        row_.name == NameRule::Always || (row_.name == NameRule::FromMajor4 && facts_.major > 3);
    if (how.name == NameField::Bytes400Up31) {
        // Here the name and serial-flash flag are read only when the name is required; otherwise
        // they keep an empty name and flag 0.
        if (facts_.nameRequired) {
            facts_.name = UpToNul(info.data() + fwinfo::kName, 31);
            facts_.serialFlash = info[fwinfo::kSerialFlash];
        }
    } else if (how.name == NameField::Bytes400Trimmed) {
        facts_.name = Trimmed(UpToNul(info.data() + fwinfo::kName, fwinfo::kNameBytes));
    } else {
        facts_.name = UpToNul(info.data() + fwinfo::kRange5, 32);
        while (!facts_.name.empty() && facts_.name.back() == ' ') facts_.name.pop_back();
    }

    return ReadFlash(info.data());
}

platform::Status PackageUpdate::ReadFlash(const uint8_t* info) {
    const InformationReading& how = family_.information;
    if (how.readsFlashId) {
        std::array<uint8_t, kFlashReplyBytes> flashId{};
        // Sector 0 is read again before each flash read.
        ReadFirstSector(physicalNumber_);
        if (const platform::Status failed =
                vc_.ReadFlashId(drive_, flashId.data(), flashId.size(), nullptr);
            !failed) {
            return UpdateFailure(kUpdateDriveUnreadable, "Error:Get flash ID error.\n",
                                 "Get flash ID", failed);
        }
        // facts_.chips stays 0 when the flash ID is not read.
        facts_.chips = countChips(flashId.data(), how.chipCount);
        facts_.flashId = FlashIdText(flashId.data());
    }
    std::array<uint8_t, kFlashReplyBytes> params{};
    FlashGeometry g;
    // The geometry comes from the information block, from the flash parameters reply, or not at
    // all; with None the chip check below is skipped.
    if (row_.geometry == Geometry::InformationBlock) {
        g = FlashGeometry5216(info);
    } else if (row_.geometry != Geometry::None) {
        ReadFirstSector(physicalNumber_);
        if (const platform::Status failed =
                vc_.ReadFlashParameters(drive_, params.data(), params.size(), nullptr);
            !failed) {
            return UpdateFailure(kUpdateDriveUnreadable, "Error:GetFlashParam() error\n",
                                 "GetFlashParam", failed);
        }
        // The flag selects the SATA layout of the parameters reply.
        g = FlashParametersGeometry(params.data(), row_.geometry == Geometry::FlashParametersSata);
    }
    // The geometry's total must equal the chips counted from the flash ID; a mismatch stops the
    // update as kUpdateDriveUnreadable with the counts in the text.
    if (row_.geometry != Geometry::None && g.Total() != facts_.chips) {
        return UpdateFailureF(kUpdateDriveUnreadable,
                              "Error:Chip total from id(%d) not equal chip total from flash "
                              "param(CE:%d CH:%d ExtCE:%d Lun:%d, total:%d)",
                              facts_.chips, g.ce, g.ch, g.extCe, g.lun, g.Total());
    }
    Report(how.progress);
    // params is all zeros unless the flash parameters were read, which overrides of
    // AfterInformation receive as they are.
    return AfterInformation(params.data());
}

platform::Status PackageUpdate::AfterInformation(const uint8_t*) {
    return platform::Status::success();
}

platform::Status PackageUpdate::ChooseEntry() {
    // The tags' texts are read once for all entries.
    const std::optional<std::string> tag = TagText(row_.tag), orTag = TagText(row_.orTag);
    // The first fitting entry in package order wins; later entries are not checked.
    for (const PackageEntry& e : package_.entries) {
        if (Fits(e, tag, orTag)) {
            // entry_ points into package_.entries, so package_ must stay unchanged while entry_ is
            // used.
            entry_ = &e;
            return platform::Status::success();
        }
    }
    const DriveFacts& d = facts_;
    const char* name = d.name.c_str();
    const char* version = d.version.c_str();
    const char* caller = callerVersion_.c_str();
    // Every text is numbered 8, the kUpdateNoEntry code; FnameFlashChipSpi leaves the switch and
    // uses the fullest text below.
    switch (family_.noEntry) {
        case NoEntryText::Fname:
            return UpdateFailureF(kUpdateNoEntry,
                                  "Error: %d update file can not update current fw(Current "
                                  "fname=%s ver=%s,fwRever=%s).\n",
                                  8, name, version, caller);
        case NoEntryText::Flashname:
            return UpdateFailureF(kUpdateNoEntry,
                                  "Error: %d update file can not update current fw(Current "
                                  "flashname=%s ver=%s,fwRever=%s).\n",
                                  8, name, version, caller);
        case NoEntryText::FlashnameIdChip:
            return UpdateFailureF(kUpdateNoEntry,
                                  "Error: %d update file can not update current fw(Current "
                                  "flashname=%s ver=%s,fwRever=%s,id=%s, chip=%d).\n",
                                  8, name, version, caller, d.flashId.c_str(), d.chips);
        case NoEntryText::FnameFlashChipSpi:
            break;
    }
    return UpdateFailureF(kUpdateNoEntry,
                          "Error: %d update file can not update current fw(Current fname=%s "
                          "ver=%s,fwRever=%s, flashid=%s, chip=%d, haveSPI=%d).\n",
                          8, name, version, caller, d.flashId.c_str(), d.chips, d.serialFlash);
}

bool PackageUpdate::Fits(const PackageEntry& e, const std::optional<std::string>& tagText,
                         const std::optional<std::string>& orTagText) const {
    // The tests run in order: tag, flash ID, chip total, serial-flash flag, name, then version;
    // the first failed test rejects the entry.
    const std::string tag = e.Tag();
    // Either rule accepting the tag lets the entry on; two Nothing rules reject every entry.
    if (!TagFits(row_.tag, tagText, tag) && !TagFits(row_.orTag, orTagText, tag)) return false;
    if (family_.information.readsFlashId) {
        // Sixteen characters are compared with missing ones as NUL, so the drive's 12 hex digits
        // match an entry ID whose characters after the twelfth are NUL.
        const bool same = SameText(e.FlashId(), facts_.flashId, 16);
        const FlashIdAlias& a = row_.flashIdAlias;
        // The alias lets an entry naming a.entry serve a drive reporting a.drive; the entry's ID
        // is cut at its first NUL within 16 bytes before the whole-text comparison.
        const bool alias =
            a.entry &&
            SameWholeText(UpToNul(reinterpret_cast<const uint8_t*>(e.FlashId().data()), 16),
                          a.entry) &&
            SameWholeText(facts_.flashId, a.drive);
        if (!same && !alias) return false;
    }
    const bool matched = package_.matchByFlashId;
    // When the package sets its match flag, the chip total and serial-flash flag are not compared.
    if (family_.chipsUnlessMatched && !matched && e.ChipTotal() != facts_.chips) return false;
    if (family_.spiUnlessMatched && !matched && e.HaveSpi() != facts_.serialFlash) return false;
    if (facts_.nameRequired && !EntryNameHolds(e, facts_.name)) return false;
    return family_.versionMatch == VersionMatch::First8 ? ListsVersion8(e, facts_.version)
                                                        : ListsTrimmedVersion(e, facts_.version);
}

bool PackageUpdate::TagFits(const TagRule& rule, const std::optional<std::string>& text,
                            const std::string& tag) {
    if (rule.kind == TagRule::Any) return true;
    if (rule.kind == TagRule::Nothing) return false;
    // A Family, Keyed or Literal rule with no text passes no tag, for example a Keyed rule whose
    // key is absent from the keys file.
    return HasTagPrefix(tag, text, rule.compared);
}

std::optional<std::string> PackageUpdate::TagText(const TagRule& rule) const {
    switch (rule.kind) {
        case TagRule::Family:
            return vc_.Texts().Tag(rule.family);
        case TagRule::Keyed:
            return platform::keys::text(rule.text);
        case TagRule::Literal:
            return std::string(rule.text);
        case TagRule::Any:
        case TagRule::Nothing:
            break;
    }
    return std::nullopt;
}

UpdateResult PackageUpdate::Write() {
    // Behind the RAID driver the OffRaidRoute kinds leave only the family's own write.
    const bool raid = sealcore::RouteOf(drive_).behindRaidDriver();
    bool standard = false;
    switch (family_.download) {
        case Download::Never:
            break;
        case Download::Always:
            standard = true;
            break;
        case Download::OffRaidRoute:
            standard = !raid;
            break;
        case Download::EntryFlagOffRaidRoute:
            standard = entry_->StandardDownload() && !raid;
            break;
    }
    if (standard) {
        // With an empty image the standard download is skipped, progressDownloaded is not
        // reported, yet WriteOwn(true) still runs.
        if (!image_.empty()) {
            if (platform::Status s =
                    DownloadAndActivate(drive_, image_, family_.downloadChunk, row_.activation,
                                        facts_.activateWithoutReset);
                !s) {
                return UpdateResult::failure(std::move(s));
            }
            Report(family_.progressDownloaded);
            if (platform::Status s = AfterDownload(); !s)
                return UpdateResult::failure(std::move(s));
        }
        if (platform::Status s = WriteOwn(true); !s) return UpdateResult::failure(std::move(s));
    } else {
        if (platform::Status s = WriteOwn(false); !s) return UpdateResult::failure(std::move(s));
        // progressOwnWritten is reported only on the path without the standard download.
        Report(family_.progressOwnWritten);
    }
    // Stamp runs only after every write step succeeded, and its failure fails the whole update.
    if (platform::Status s = Stamp(); !s) return UpdateResult::failure(std::move(s));
    return UpdateResult::of(Written(standard));
}

platform::Status PackageUpdate::PrepareImage(std::vector<uint8_t>&) {
    return platform::Status::success();
}

platform::Status PackageUpdate::AfterDownload() {
    return platform::Status::success();
}

platform::Status PackageUpdate::WriteOwn(bool) {
    return platform::Status::success();
}

platform::Status PackageUpdate::Stamp() {
    return platform::Status::success();
}

UpdateAnswer PackageUpdate::Written(bool) const {
    return kUpdateWritten;
}

void PackageUpdate::Report(int percent) const {
    // A missing callback or kNoProgress reports nothing; the callback gets 100 as the total, then
    // the percent.
    if (percent != kNoProgress && progress_) progress_(100, percent);
}

platform::Status PackageUpdate::StampWhenRevisionDiffers(const FwReverPlace& place) {
    // For example caller version "1.2" becomes "1.2     " and is compared over 8 characters, case
    // ignored, with the entry's revision; equal means no stamp is written.
    if (SameText(entry_->FwRever(), BlankField8(callerVersion_), 8)) {
        return platform::Status::success();
    }
    // ModifyFwRever traces its own line and reason; Run later traces this failure's line as well.
    if (ModifyFwRever(vc_, drive_, entry_->FwRever(), place)) return platform::Status::success();
    return UpdateFailure(kUpdateStampFailed, "Error:Set FwRever error.\n");
}

}  // namespace glimora
