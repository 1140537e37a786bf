/*
 * Recognises the 9343 family's SATA controllers and updates their firmware from a package.
 * IsRightDevice runs DetectControllerCode on IDENTIFY and a controller read, authorises the rows
 * that ask for it, and keeps the code in code_. updateFirmware then builds an Update9343 from that
 * code's row of kRows and runs it. ReadDrive takes the drive's version and name from the firmware
 * information text. PrepareImage checks the entry's image against that name, descrambles it where
 * needed, stamps and seals it, and fills rever_, which WriteOwn later sends as the device
 * information after the microcode download.
 */
#include "families/f9343/private_cmd_9343.h"

#include <array>
#include <cstring>

#include "bytes/order.h"
#include "commands/drive_error.h"
#include "device/report/text_format.h"
#include "device/transport/command_route.h"
#include "device/wire/ata_commands.h"
#include "device/wire/controller_traits.h"
#include "families/base/family_texts.h"
#include "families/base/model_tags.h"
#include "families/base/package_update.h"
#include "platform/keys.h"
#include "table/device_table.h"
#include "wire/reply_fields.h"
#include "wire/text_functions.h"

namespace glimora {
namespace {

// Byte offsets into an entry's image of its own 64-byte information text: this one for the MAS0902
// entry, kImageInfo for tag 7 and tag 9 entries.
constexpr size_t kImageInfo0902 = 4816;
constexpr size_t kImageInfo = 5392;
// A tag 7 image holds a 2048-byte scrambled block here, with its 32-bit little-endian seed 16
// bytes before it, so such an image must be at least 0x20000 + 2048 bytes long.
constexpr size_t kScrambledAt = 0x20000;
constexpr size_t kSeedAt = 0x1FFF0;
// The 8-byte revision stamp is written over the image at this offset before the checksum byte is
// set.
constexpr size_t kFwReverAt = 4238;
// Each microcode download command carries 8 sectors (4096 bytes), except possibly the last one.
constexpr uint16_t kPieceSectors = 8;
// 16 sectors (8192 bytes) are read from controller address 0, enough to reach the tagged text at
// 1296 + 64.
constexpr uint16_t kFirmwareInformationSectors = 16;
constexpr TagRule kTag7 = KeyedTag("FamilyTag7", 6);
constexpr TagRule kTag9 = KeyedTag("FamilyTag9", 6);

// Where the controller's memory holds its firmware information text, and
// how the version and the name stand in it: at 1296 after the part's family
// tag (the version from 7 up to '_', the name its last 8 characters), or at
// 720 after 1202 tag E (the name at 53, the version 9 characters from 6 on
// the 0902, 5 from 15 on the 1102).
enum class InfoForm : uint8_t { Tagged, Model0902, Model1102 };

// A part of the family: its information text's form and tag, and whether
// it takes the authorisation.
struct Part9343 {
    InfoForm form;
    TagRule infoTag;
    bool authorizes;
};
struct Row9343 : UpdateRow {
    // Stays in kRows, so Update9343 can keep a reference to it for as long as it runs.
    Part9343 part;
};

// Columns: the update row (code, entry tag, other tag, name rule, flash ID
// alias, geometry, activation), then the part's information and authorisation.
constexpr Row9343 kRows[] = {
    {{sealcore::kController9343Tag7, kTag7, kNoTag, NameRule::Always, kNoAlias, Geometry::None,
      Activation::None},
     {InfoForm::Tagged, kTag7, true}},
    {{sealcore::kController9343Mas0902, LiteralTag("MAS0902", 7), kNoTag, NameRule::Always,
      kNoAlias, Geometry::None, Activation::None},
     {InfoForm::Model0902, kNoTag, false}},
    {{sealcore::kControllerMaxio9, kTag9, kNoTag, NameRule::Always, kNoAlias, Geometry::None,
      Activation::None},
     {InfoForm::Tagged, kTag9, true}},
    {{sealcore::kController9343Mas1102, LiteralTag("MAS1102", 7), kNoTag, NameRule::Always,
      kNoAlias, Geometry::None, Activation::None},
     {InfoForm::Model1102, kNoTag, false}},
    // Not the family's: read as a tag 9 part, and no entry fits.
    {{kAnyController, kNoTag, kNoTag, NameRule::Always, kNoAlias, Geometry::None, Activation::None},
     {InfoForm::Tagged, kTag9, false}},
};

// Built by an immediately invoked lambda so it can stay constexpr; fields not set here keep
// UpdateFamily's own initial values.
constexpr UpdateFamily kFamily = [] {
    UpdateFamily f;
    f.tracesEnd = false;
    f.versionMatch = VersionMatch::Trimmed;
    f.noEntry = NoEntryText::Fname;
    f.images = ImagesNeeded::First;
    f.download = Download::Never;
    return f;
}();

// Arithmetic right shift of an unsigned word: when bit 31 is set, the top n bits are filled with
// ones. Example: x = 0x80000010, n = 4 gives 0x08000001 | 0xF0000000 = 0xF8000001. n must stay
// below 32.
uint32_t sra(uint32_t x, unsigned n) {
    return (x >> n) | ((x & 0x80000000u) ? ~(0xFFFFFFFFu >> n) : 0u);
}

// Swaps each pair of characters in the blanked 8-character field, e.g. "AB12CD34" becomes
// "BA21DC43"; an odd last character stays where it is.
std::string swappedPairs(const std::string& text8) {
    std::string s = BlankField8(text8);
    for (size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    return s;
}

// One firmware update run. It holds references to the family's MaxioCommand and to a kRows entry,
// so it must not outlive the CPrivateCMD9343 that created it.
class Update9343 final : public PackageUpdate {
  public:
    Update9343(CPrivateCMD9343& family, const Row9343& row, sealcore::DriveHandle drive,
               sealcore::ProgressCallback progress, int physicalNumber)
        : PackageUpdate(kFamily, row, family.Commands(), drive, std::move(progress),
                        physicalNumber),
          maxio_(family.Maxio()),
          part_(row.part) {}

  private:
    // The version and the name from the firmware information text in the
    // controller's memory; the download handshake from IDENTIFY.
    platform::Status ReadDrive() override {
        // IDENTIFY runs first: its vendor word decides handshake_, which WriteOwn and Written read
        // later.
        std::array<uint8_t, 512> id{};
        if (const platform::Status r = maxio_.IdentifySata(drive_, id.data()); !r) {
            return UpdateFailure(
                kUpdateDriveUnreadable,
                sealcore::FormatToString("Error:%d Read IDD information error.\n", 6),
                "Read IDD information", r);
        }
        // Bit 15 of the vendor mode word means the drive wants the extra command before the
        // download.
        handshake_ = (VendorModeWord(id.data()) & 0x8000) != 0;
        maxio_.SetVendorMode(drive_, true);
        // ReadController fills 16 sectors from controller address 0, where the information text is
        // found.
        std::vector<uint8_t> fw(kFirmwareInformationSectors * 512);
        if (const platform::Status r =
                maxio_.ReadController(drive_, 0, fw.data(), kFirmwareInformationSectors);
            !r) {
            return UpdateFailure(
                kUpdateDriveUnreadable,
                sealcore::FormatToString("Error:%d Read fw information error.\n", 6),
                "Read fw information", r);
        }
        const bool tagged = part_.form == InfoForm::Tagged;
        // The text is at most 64 bytes and ends at the first NUL: tagged parts keep it at 1296,
        // the model parts at 720.
        const std::string text = UpToNul(fw.data() + (tagged ? 1296 : 720), 64);
        // Tagged parts must start with the first 6 characters of their row's tag as the command
        // layer read it; the model parts must start with the 1202 E tag. A mismatch counts as an
        // unreadable drive.
        const bool flagged = tagged ? HasTagPrefix(text, TagText(part_.infoTag), 6)
                                    : BeginsWithTag(text, ModelTag::E1202);
        if (!flagged) {
            return UpdateFailureF(kUpdateDriveUnreadable, "Error:%d fw information flag error.\n",
                                  6);
        }
        std::string version;
        if (tagged) {
            // The name is the last 8 characters, or the whole text when it is 8 characters or
            // shorter.
            facts_.name = text.size() > 8 ? text.substr(text.size() - 8) : text;
            version = text.size() > 7 ? text.substr(7) : "";
            // The version runs up to the first '_' and is capped at 16 characters. If there is no
            // '_', find returns npos and the first 16 characters are kept. Example: "1.0.5_x"
            // after index 7 gives "1.0.5".
            version = version.substr(0, std::min<size_t>(version.find('_'), 16));
        } else {
            // A text that ends before the field gives an empty name or version instead of
            // throwing.
            facts_.name = text.size() > 53 ? text.substr(53, 8) : "";
            version = part_.form == InfoForm::Model0902
                          ? (text.size() > 6 ? text.substr(6, 9) : "")
                          : (text.size() > 15 ? text.substr(15, 5) : "");
        }
        // Only the trimmed version is kept; the family compares versions with
        // VersionMatch::Trimmed.
        facts_.version = Trimmed(version);
        return platform::Status::success();
    }

    // The entry's image checked against its own information text, its
    // scrambled part undone (family tag 7), the revision stamp put in and
    // the sum byte set.
    platform::Status PrepareImage(std::vector<uint8_t>& image) override {
        const std::string etag = entry_->Tag();
        const bool entry7 = HasTagPrefix(etag, TagText(kTag7), 6);
        const bool entry9 = HasTagPrefix(etag, TagText(kTag9), 6);
        const auto flagError = [] {
            return UpdateFailureF(kUpdatePackageUnusable, "Error:%d fw information flag error.\n",
                                  1);
        };
        // For the MAS0902 entry, 64 raw bytes at 4816 must begin with the 1202 E tag and hold the
        // drive's name at 53..60. Entries that match no branch are not checked at all.
        if (SameText(etag, "MAS0902", 7)) {
            const std::string info =
                image.size() >= kImageInfo0902 + 64
                    ? std::string(reinterpret_cast<char*>(image.data() + kImageInfo0902), 64)
                    : std::string();
            if (!BeginsWithTag(info, ModelTag::E1202) ||
                !SameText(info.substr(53, 8), facts_.name, 8)) {
                return UpdateFailureF(kUpdatePackageUnusable,
                                      "Error:%d fw code information flag error.\n", 1);
            }
        } else if (entry7 || entry9) {
            // Tag 7 and tag 9 entries need the family tag at the start of their own text, and the
            // drive's name anywhere in it, ignoring case.
            const std::string info = image.size() >= kImageInfo + 64
                                         ? UpToNul(image.data() + kImageInfo, 64)
                                         : std::string();
            if (!HasTagPrefix(info, TagText(entry7 ? kTag7 : kTag9), 6) ||
                !ContainsIgnoringCase(info, facts_.name)) {
                return flagError();
            }
        }
        // Only tag 7 images are descrambled. A missing key or an image too short for the block is
        // reported as a flag error.
        if (entry7) {
            const auto k = platform::keys::bytes("MaxioScramblerConstant", 4);
            if (!k || image.size() < kScrambledAt + 2048) return flagError();
            // The seed is read little-endian from the image and the key big-endian from its 4 key
            // bytes, then the 2048 bytes at 0x20000 are undone in place.
            CPrivateCMD9343::DescrambleBlock(bytes::le32(image.data() + kSeedAt),
                                             bytes::be32(k->data()), image.data() + kScrambledAt);
        }
        if (image.size() < kFwReverAt + 8) return flagError();
        // rever_ is kept for WriteOwn, which writes the same 8 bytes into the device information
        // record.
        rever_ = swappedPairs(entry_->FwRever());
        std::memcpy(image.data() + kFwReverAt, rever_.data(), 8);
        // The checksum is set last, so the sum covers the stamp just written.
        CPrivateCMD9343::SealChecksum(image);
        return platform::Status::success();
    }

    // The handshake when the drive asks for it, the image by the standard
    // microcode download in pieces of 8 sectors, then the device information
    // with the revision stamp.
    platform::Status WriteOwn(bool) override {
        // The extra command goes out with one zeroed 512-byte sector, and only when IDENTIFY's bit
        // 15 asked for it.
        if (handshake_) {
            std::array<uint8_t, 512> zero{};
            if (!sealcore::SendDeviceCommand(drive_, 0xFD, 0, 0, zero.data(), 1, sealcore::kDataOut,
                                             0xD1, 0xE0, 10, 4)) {
                return UpdateFailure(kUpdateStampFailed, "Error:Send D1 cmd error.\n");
            }
        }
        Report(0);
        // The image is padded with zeros to whole sectors. Example: 10000 bytes become 10240, that
        // is 20 sectors, sent as pieces of 8, 8 and 4 at sector offsets 0, 8 and 16.
        image_.resize((image_.size() + 511) / 512 * 512, 0);
        const uint32_t total = uint32_t(image_.size() / 512);
        for (uint32_t done = 0; done < total;) {
            const uint16_t n = uint16_t(std::min<uint32_t>(kPieceSectors, total - done));
            if (const platform::Status r = maxio_.StdDownloadMicrocode(
                    drive_, image_.data() + size_t(done) * 512, n, done);
                !r) {
                // A failure of the last piece gets its own line; either way the offset is printed
                // in bytes (done * 512).
                const char* line =
                    done + n >= total
                        ? "FAILED(LAST_RUN(VC_STD_DownloadMicroCode)[0]), dwBufferOffset = %d\r\n"
                        : "FAILED(VC_STD_DownloadMicroCode), dwBufferOffset = %d\r\n";
                return UpdateFailure(
                    kUpdateWriteFailed,
                    sealcore::FormatToString(line, int(done * 512)) +
                        sealcore::FormatToString("Error:Update code %d error.\n", 0),
                    "Update code", r);
            }
            done += n;
            // Progress is shown only below 90 %. With 20 sectors, 40 and 80 are shown, while 100
            // after the last piece is not.
            const int percent = int(uint64_t(done) * 100 / total);
            if (percent < 90) Report(percent);
        }
        // The device information record is all zeros except for the swapped revision stamp at
        // bytes 20..27.
        std::array<uint8_t, maxio::kDeviceInfoBytes> record{};
        std::memcpy(record.data() + 20, rever_.data(), 8);
        // Vendor mode is set again before the record is written; if either call fails, its status
        // carries the reason into the message.
        platform::Status stamped = maxio_.SetVendorMode(drive_, true);
        if (stamped) stamped = maxio_.SetDeviceInfo(drive_, record.data());
        if (!stamped) {
            // The line has no end of its own: the reason ends it.
            return UpdateFailure(kUpdateStampFailed,
                                 sealcore::FormatToString("VC_SYS_SetDeviceInfo error, errcode=%d",
                                                          DriveErrorCode(drive_.device)) +
                                     sealcore::FormatToString(": %s\n", stamped.message.c_str()));
        }
        return platform::Status::success();
    }

    UpdateAnswer Written(bool) const override {
        // Which of the two written answers is returned depends only on whether the handshake was
        // sent.
        return handshake_ ? kUpdateWrittenPlain : kUpdateWritten;
    }

    // The parts' own tags are those the command layer read.
    std::optional<std::string> TagText(const TagRule& rule) const override {
        // Only keyed rules named like kTag7 or kTag9 are answered from the texts the MaxioCommand
        // holds; any other rule goes to the base class.
        const std::string_view name = rule.kind == TagRule::Keyed ? rule.text : "";
        if (name == kTag7.text) return maxio_.Texts().tag7;
        if (name == kTag9.text) return maxio_.Texts().tag9;
        return PackageUpdate::TagText(rule);
    }

    MaxioCommand& maxio_;
    const Part9343& part_;
    bool handshake_ = false;
    std::string rever_;  // the entry's revision stamp, byte pairs swapped
};

}  // namespace

// Each of the 511 upper words (i = 511 down to 1) is XORed with the word below it and with mix,
// which is built once from the key and the seed's shifts. Going downward means word i-1 is still
// in its scrambled form when word i uses it. Word 0 is XORed with the seed alone.
void CPrivateCMD9343::DescrambleBlock(uint32_t seed, uint32_t k, uint8_t* block) {
    const uint32_t mix = k ^ sra(seed, 4) ^ (seed << 13) ^ (seed << 27) ^ sra(seed, 19);
    for (int i = 511; i >= 1; --i) {
        const uint32_t w = bytes::le32(block + 4 * i) ^ bytes::le32(block + 4 * (i - 1)) ^ mix;
        bytes::putLe32(block + 4 * i, w);
    }
    bytes::putLe32(block, bytes::le32(block) ^ seed);
}

void CPrivateCMD9343::SealChecksum(std::vector<uint8_t>& image) {
    // Images shorter than 2 bytes are left as they are.
    if (image.size() < 2) return;
    uint8_t sum = 0;
    // The byte before the last one is left out of the sum.
    for (size_t i = 0; i + 2 < image.size(); ++i) sum = uint8_t(sum + image[i]);
    // Example: a sum of 0x37 sets the last byte to 0xC9, so the two add to 0x100, which is 0 in a
    // byte. A sum of 0 gives uint8_t(0x100), which is 0.
    image.back() = uint8_t(0x100 - sum);
}

std::wstring CPrivateCMD9343::getStatusText() {
    std::wstring text = FamilyCmd::getStatusText();
    // Used when the base class holds no status text.
    return text.empty() ? L"UnKnow Err Type!" : text;
}

int CPrivateCMD9343::DetectControllerCode(sealcore::DriveHandle drive, uint8_t& code) {
    std::array<uint8_t, 512> id{};
    if (!maxio_.IdentifySata(drive, id.data())) return -1;
    const std::string model = AtaModel(id.data());
    // A drive already running the loader or a loaded program answers 1 or 2 and leaves code
    // untouched, so IsRightDevice rejects it.
    if (model == maxio::kLoaderModel) return 1;
    if (model == maxio::kProgramModel) return 2;
    // The feature is set before the vendor word is tested, but the test uses the IDENTIFY data
    // read earlier.
    if (!maxio_.SetFeature(drive, 0xDA, 0x41)) return -1;
    const uint16_t w236 = VendorModeWord(id.data());
    // The bits are tested in order: if bit 0 or bit 1 is set, the controller information tag
    // decides between tag 7 and tag 9, even when bit 4 is also set.
    if (w236 & 0x0003) {
        std::array<uint8_t, 512> info{};
        if (!maxio_.ReadControllerInfo(drive, info.data())) return -1;
        const std::string head = ControllerInfoTag(info.data());
        code = HasTagPrefix(head, maxio_.Texts().tag7, 6) ? sealcore::kController9343Tag7
                                                          : sealcore::kControllerMaxio9;
    } else if (w236 & 0x0010) {
        code = sealcore::kController9343Mas1102;
    } else {
        // The 4-sector read is only a test: if it fails, the part is unknown (-1); if it succeeds,
        // the part is the 0902.
        std::array<uint8_t, 4 * 512> data{};
        if (!maxio_.ReadController(drive, 0, data.data(), 4)) return -1;
        code = sealcore::kController9343Mas0902;
    }
    return 0;
}

bool CPrivateCMD9343::IsRightDevice(sealcore::DriveHandle drive, DeviceEntry& entry) {
    // Only routes that carry ATA commands can reach this controller.
    if (!RouteOf(drive).carriesAta()) return false;
    drive.second = drive.device;
    uint8_t code = sealcore::kControllerNone;
    if (DetectControllerCode(drive, code) != 0) return false;
    // Only the tag 7 and tag 9 rows have authorizes set, so only those parts must pass
    // AuthorizeMaxio before they are accepted.
    if (RowOf(kRows, code).part.authorizes && !maxio_.AuthorizeMaxio(drive)) return false;
    // code_ is what updateFirmware prefers later, over the code stored in the drive handle.
    code_ = code;
    entry.controllerCode = code;
    return true;
}

// The caller's version is not the family's: its no-entry line tells an empty one.
uint8_t CPrivateCMD9343::updateFirmware(sealcore::DriveHandle drive, std::wstring packagePath,
                                        std::string, sealcore::ProgressCallback progress,
                                        int physicalNumber) {
    // A code_ of 0 means no detection has happened on this object, so the handle's code is used
    // instead.
    const uint8_t code = code_ ? code_ : drive.controllerCode;
    return Update9343(*this, RowOf(kRows, code), drive, std::move(progress), physicalNumber)
        .Run(packagePath, "");
}

}  // namespace glimora
