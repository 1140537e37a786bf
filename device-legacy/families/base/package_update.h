// One firmware update from an update package, as every family that reads
// packages runs it: the package read, what the drive says of itself, the
// entry that fits the drive, its image prepared, written and checked, the
// revision stamp. What a family does alike for all its controllers is its
// UpdateFamily; what differs between its controllers is a row per
// controller code (UpdateRow, and the family's own columns beside it), as
// ControllerTraits does outside the families. A step only one family has is
// its override. Uses commands/, wire/ and the device library's routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/vendor_commands.h"
#include "device/table/private_cmd.h"
#include "families/base/fw_rever.h"
#include "platform/status.h"
#include "wire/family_package.h"

namespace glimora {

// What the update slot answers: 0 and 255 are a written firmware, the rest
// say why nothing, or not all of it, was written.
enum UpdateAnswer : uint8_t {
    kUpdateWritten = 0,          // told as written
    kUpdatePackageUnusable = 1,  // magic, check or size; or an image that does not fit the drive
    kUpdatePackageUnopened = 2,
    kUpdatePackageUnread = 3,
    kUpdateWriteFailed = 5,      // a download, write, status or verification step
    kUpdateDriveUnreadable = 6,  // the drive's information unreadable or inconsistent
    kUpdateNoEntry = 8,          // no package entry fits the drive
    kUpdateStampFailed = 9,      // the revision stamp, or the download's handshake
    kUpdateWrittenPlain = 255,   // told as plain success
};

// An update's outcome: the written code (kUpdateWritten or kUpdateWrittenPlain),
// or a failure whose error is the update code and whose message the lines
// the trace gets for it (the update knows no errno values).
using UpdateResult = platform::Result<UpdateAnswer>;

// A failure of the update with its trace text.
platform::Status UpdateFailure(UpdateAnswer code, std::string traceText = {});
platform::Status UpdateFailureF(UpdateAnswer code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The line, then what failed underneath ("what: why"), as one failure.
platform::Status UpdateFailure(UpdateAnswer code, const std::string& line, const std::string& what,
                               const platform::Status& why);
// The trace lines of a failure, at the error level.
void TraceUpdateFailure(const platform::Status& failure);

// The text an entry's tag must begin with: a family tag, a text of the keys
// settings file, or one given as it stands; Any tests nothing, Nothing lets
// no entry pass.
struct TagRule {
    enum Kind : uint8_t { Any, Nothing, Family, Keyed, Literal };
    Kind kind;
    FamilyTag family;
    const char* text;  // the keys entry, or the literal text
    uint8_t compared;  // characters compared, case ignored
};
inline constexpr TagRule kAnyTag{TagRule::Any, FamilyTag::Tag1, nullptr, 0};
inline constexpr TagRule kNoTag{TagRule::Nothing, FamilyTag::Tag1, nullptr, 0};
constexpr TagRule FamilyTagRule(FamilyTag tag, uint8_t compared) {
    return {TagRule::Family, tag, nullptr, compared};
}
constexpr TagRule KeyedTag(const char* keyName, uint8_t compared) {
    return {TagRule::Keyed, FamilyTag::Tag1, keyName, compared};
}
constexpr TagRule LiteralTag(const char* text, uint8_t compared) {
    return {TagRule::Literal, FamilyTag::Tag1, text, compared};
}

// Whether the entry's name must hold the drive's firmware name: always, from
// firmware version 4 on, or never (the name is not read then).
enum class NameRule : uint8_t { Always, FromMajor4, Never };
// Where the flash geometry that must give the flash ID's chip count is read.
enum class Geometry : uint8_t { None, FlashParameters, FlashParametersSata, InformationBlock };
// How the downloaded firmware is activated.
enum class Activation : uint8_t {
    None,          // the download alone
    InDownload,    // the download activates it
    CommitAtOnce,  // a second's pause, then a commit of slot 1 at once
    ByRoute,       // the storage stack activates in the download; elsewhere a commit of
                   // slot 1, at once when the drive activates without a reset
};

// A flash ID an entry names that also fits a drive reporting another one;
// none where entry is null.
struct FlashIdAlias {
    const char* entry;
    const char* drive;
};
inline constexpr FlashIdAlias kNoAlias{nullptr, nullptr};

// A controller's entry and firmware: the entry's tag (or the other one), its
// name, a flash ID alias, where the geometry is read, and the activation.
struct UpdateRow {
    uint16_t code;  // kAnyController: the codes the family's other rows do not name
    TagRule tag;
    TagRule orTag;
    NameRule name;
    FlashIdAlias flashIdAlias;
    Geometry geometry;
    Activation activation;
};
inline constexpr uint16_t kAnyController = 0x100;

// The row of a controller code in a table that ends with its kAnyController row.
template <class Row, size_t N>
const Row& RowOf(const Row (&rows)[N], uint8_t code) {
    static_assert(N > 0);
    for (const Row& row : rows) {
        if (row.code == code) return row;
    }
    return rows[N - 1];
}

// Where the version and the firmware name stand in the vendor information.
enum class VersionField : uint8_t { Bytes11To18, Bytes12To23Trimmed };
enum class NameField : uint8_t {
    Bytes400Up31,           // and the serial-flash flag, byte 155
    Bytes400Trimmed,        // 32 bytes
    Bytes176BlanksRemoved,  // 32 bytes, trailing blanks removed
};
// Which flash ID records count as chips (never both first words zero): the
// first word not all ones, or not both first words all ones.
enum class ChipCount : uint8_t { FirstWordNotAllOnes, NeitherWordAllOnes };

// A progress point that reports nothing.
inline constexpr int kNoProgress = -1;

// How the family reads what the drive says of itself from the vendor
// information block (the default ReadDrive).
struct InformationReading {
    bool identifiesFirst = false;   // Identify Controller first: activation without reset
    bool firstSectorFirst = false;  // sector 0 read before the information, as before flash reads
    VersionField version = VersionField::Bytes11To18;
    NameField name = NameField::Bytes400Up31;
    bool readsFlashId = false;
    ChipCount chipCount = ChipCount::FirstWordNotAllOnes;
    int progress = kNoProgress;  // once the information is read and checked
};

// When the entry's first image goes by the route's standard firmware download.
enum class Download : uint8_t {
    Never,
    Always,
    OffRaidRoute,           // unless the drive is behind the RAID driver
    EntryFlagOffRaidRoute,  // the entry asks for it (byte 764), not behind the RAID driver
};
// What the package must hold for the entry: its first image, or every image
// it names within the file (the first may then be absent).
enum class ImagesNeeded : uint8_t { First, AllInside };
// What the no-entry line tells of the drive.
enum class NoEntryText : uint8_t {
    Fname,              // fname, ver, fwRever
    Flashname,          // flashname, ver, fwRever
    FlashnameIdChip,    // flashname, ver, fwRever, id, chip
    FnameFlashChipSpi,  // fname, ver, fwRever, flashid, chip, haveSPI
};
// How a source version of an entry is held against the drive's version.
enum class VersionMatch : uint8_t { First8, Trimmed };

// What a family's update does alike for all its controllers.
struct UpdateFamily {
    int progressBeforePackage = kNoProgress;
    int progressAfterPackage = kNoProgress;
    bool tracesEnd = true;              // "firmware update end..." closes the trace
    bool reportsZeroOnFailure = false;  // a failed update reports 0 last
    InformationReading information;
    VersionMatch versionMatch = VersionMatch::First8;
    bool chipsUnlessMatched = false;  // without the package's match flag the chip total fits,
    bool spiUnlessMatched = false;    // and the serial-flash flag
    NoEntryText noEntry = NoEntryText::Fname;
    ImagesNeeded images = ImagesNeeded::First;
    int progressChosen = kNoProgress;  // once the entry and its images are found
    Download download = Download::Never;
    uint32_t downloadChunk = 0;            // 0: the route's own
    int progressDownloaded = kNoProgress;  // after the standard download and its activation
    int progressOwnWritten = kNoProgress;  // after the family's own write in its place
};

// What the drive says of itself, as the entries are chosen by it.
struct DriveFacts {
    std::string version;
    std::string name;
    bool nameRequired = true;
    std::string flashId;  // 12 upper-case hex digits; empty when not read
    uint8_t chips = 0;
    uint8_t serialFlash = 0;
    int major = 0;                      // the version's first number
    bool svn = false;                   // an SVN number above 500 in the information text
    bool activateWithoutReset = false;  // Identify Controller byte 260 bit 4
};

// The image through the route's standard firmware download (chunk 0: the
// route's own size), activated as the activation says; a failure is
// kUpdateWriteFailed with its trace text. The 5236 family's update as well.
platform::Status DownloadAndActivate(sealcore::DriveHandle drive, const std::vector<uint8_t>& image,
                                     uint32_t chunk, Activation activation,
                                     bool activateWithoutReset);

class PackageUpdate {
  public:
    virtual ~PackageUpdate() = default;
    PackageUpdate(const PackageUpdate&) = delete;
    PackageUpdate& operator=(const PackageUpdate&) = delete;

    // The whole update, traced; the slot's answer.
    uint8_t Run(const std::wstring& packagePath, const std::string& callerVersion);

  protected:
    PackageUpdate(const UpdateFamily& family, const UpdateRow& row, VendorCommandSet& vc,
                  sealcore::DriveHandle drive, sealcore::ProgressCallback progress,
                  int physicalNumber);

    // What the drive says of itself; the default reads the vendor information.
    virtual platform::Status ReadDrive();
    // What the family reads after the information was checked, with the
    // flash parameters when they were read (the 1120's private data).
    virtual platform::Status AfterInformation(const uint8_t* flashParameters);
    // The entry's first image brought into the form the drive takes.
    virtual platform::Status PrepareImage(std::vector<uint8_t>& image);
    // After the standard download was activated: the 1120's pause and check.
    virtual platform::Status AfterDownload();
    // The family's own write, after the standard download or in its place.
    virtual platform::Status WriteOwn(bool afterStandardDownload);
    // The revision stamp, once everything is written.
    virtual platform::Status Stamp();
    // What a written update answers.
    virtual UpdateAnswer Written(bool standardDownload) const;
    // The text of a tag as the family knows it.
    virtual std::optional<std::string> TagText(const TagRule& rule) const;

    void Report(int percent) const;
    // The stamp when the entry's revision differs from the caller's version.
    platform::Status StampWhenRevisionDiffers(const FwReverPlace& place);

    const UpdateFamily& family_;
    const UpdateRow& row_;
    VendorCommandSet& vc_;
    sealcore::DriveHandle drive_;
    sealcore::ProgressCallback progress_;
    int physicalNumber_;
    std::string callerVersion_;
    UpdatePackage package_;
    DriveFacts facts_;
    const PackageEntry* entry_ = nullptr;
    std::vector<uint8_t> image_;  // the entry's first image; empty when it has none

  private:
    UpdateResult Update(const std::wstring& packagePath);
    // The flash ID's chips against the flash geometry, from the information read.
    platform::Status ReadFlash(const uint8_t* info);
    platform::Status ChooseEntry();
    bool Fits(const PackageEntry& entry, const std::optional<std::string>& tagText,
              const std::optional<std::string>& orTagText) const;
    // Whether an entry's tag passes the rule whose text is given.
    static bool TagFits(const TagRule& rule, const std::optional<std::string>& text,
                        const std::string& tag);
    UpdateResult Write();
};

}  // namespace glimora
