#include "families/f9343/private_cmd_9343.h"

#include <array>
#include <cstring>

#include "ata_commands.h"
#include "bytes/order.h"
#include "command_route.h"
#include "command_status.h"
#include "commands/drive_error.h"
#include "controller_traits.h"
#include "device_failure.h"
#include "families/base/family_texts.h"
#include "families/base/model_tags.h"
#include "platform/keys.h"
#include "table/device_table.h"
#include "trace_log.h"
#include "wire/family_package.h"
#include "wire/reply_fields.h"
#include "wire/text_functions.h"

namespace glimora {
namespace {

constexpr size_t kInfoOffset8 = 720;
constexpr size_t kInfoOffset7 = 1296;
constexpr size_t kImageInfo0902 = 4816;
constexpr size_t kImageInfo = 5392;
constexpr size_t kScrambledAt = 0x20000;
constexpr size_t kSeedAt = 0x1FFF0;
constexpr size_t kFwReverAt = 4238;
constexpr uint16_t kPieceSectors = 8;

uint32_t sra(uint32_t x, unsigned n) {
    return (x >> n) | ((x & 0x80000000u) ? ~(0xFFFFFFFFu >> n) : 0u);
}

std::string swappedPairs(const std::string& text8) {
    std::string s = BlankField8(text8);
    for (size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    return s;
}

}  // namespace

void CPrivateCMD9343::DescrambleBlock(uint32_t seed, uint32_t k, uint8_t* block) {
    const uint32_t mix = k ^ sra(seed, 4) ^ (seed << 13) ^ (seed << 27) ^ sra(seed, 19);
    for (int i = 511; i >= 1; --i) {
        const uint32_t w = bytes::le32(block + 4 * i) ^ bytes::le32(block + 4 * (i - 1)) ^ mix;
        bytes::putLe32(block + 4 * i, w);
    }
    bytes::putLe32(block, bytes::le32(block) ^ seed);
}

void CPrivateCMD9343::SealChecksum(std::vector<uint8_t>& image) {
    if (image.size() < 2) return;
    uint8_t sum = 0;
    for (size_t i = 0; i + 2 < image.size(); ++i) sum = uint8_t(sum + image[i]);
    image.back() = uint8_t(0x100 - sum);
}

std::wstring CPrivateCMD9343::getStatusText() {
    std::wstring text = FamilyCmd::getStatusText();
    return text.empty() ? L"UnKnow Err Type!" : text;
}

int CPrivateCMD9343::DetectControllerCode(DriveHandle drive, uint8_t& code) {
    std::array<uint8_t, 512> id{};
    if (!maxio_.IdentifySata(drive, id.data())) return -1;
    const std::string model = AtaModel(id.data());
    if (model == maxio::kLoaderModel) return 1;
    if (model == maxio::kProgramModel) return 2;
    if (!maxio_.SetFeature(drive, 0xDA, 0x41)) return -1;
    const uint16_t w236 = VendorModeWord(id.data());
    if (w236 & 0x0003) {
        std::array<uint8_t, 512> info{};
        if (!maxio_.ReadControllerInfo(drive, info.data())) return -1;
        const std::string head = ControllerInfoTag(info.data());
        code = HasTagPrefix(head, maxio_.Texts().tag7, 6) ? kController9343Tag7 : kControllerMaxio9;
    } else if (w236 & 0x0010) {
        code = kController9343Mas1102;
    } else {
        std::array<uint8_t, 4 * 512> data{};
        if (!maxio_.ReadController(drive, 0, data.data(), 4)) return -1;
        code = kController9343Mas0902;
    }
    return 0;
}

bool CPrivateCMD9343::IsRightDevice(DriveHandle drive, DeviceEntry& entry) {
    if (!RouteOf(drive).carriesAta()) return false;
    drive.second = drive.device;
    uint8_t code = kControllerNone;
    if (DetectControllerCode(drive, code) != 0) return false;
    if ((code == kController9343Tag7 || code == kControllerMaxio9) && !maxio_.AuthorizeMaxio(drive))
        return false;
    code_ = code;
    entry.controllerCode = code;
    return true;
}

uint8_t CPrivateCMD9343::updateFirmware(DriveHandle drive, std::wstring packagePath, std::string,
                                        ProgressCallback progress, int) {
    TraceLog(2, "firmware update...\n");
    return Update(drive, progress, packagePath);
}

uint8_t CPrivateCMD9343::Update(DriveHandle drive, const ProgressCallback& progress,
                                const std::wstring& packagePath) {
    auto report = [&](int p) { Report(progress, p); };
    UpdatePackage pkg;
    if (const uint8_t r = ReadPackage(packagePath, pkg)) return r;
    std::array<uint8_t, 512> id{};
    if (const platform::Status r = maxio_.IdentifySata(drive, id.data()); !r) {
        TraceLog(128, "Error:%d Read IDD information error.\n", 6);
        TraceFailure(Because("Read IDD information", r));
        return 6;
    }
    const bool handshake = (VendorModeWord(id.data()) & 0x8000) != 0;
    maxio_.SetVendorMode(drive, true);
    std::vector<uint8_t> fw(16 * 512);
    if (const platform::Status r = maxio_.ReadController(drive, 0, fw.data(), 16); !r) {
        TraceLog(128, "Error:%d Read fw information error.\n", 6);
        TraceFailure(Because("Read fw information", r));
        return 6;
    }
    const uint8_t code = code_ ? code_ : drive.controllerCode;
    const bool model8 = code == kController9343Mas0902 || code == kController9343Mas1102;
    const std::string text = UpToNul(fw.data() + (model8 ? kInfoOffset8 : kInfoOffset7), 64);
    const MaxioTexts& t = maxio_.Texts();
    std::string name, version;
    if (model8) {
        if (!BeginsWithTag(text, ModelTag::E1202)) {
            TraceLog(128, "Error:%d fw information flag error.\n", 6);
            return 6;
        }
        name = text.size() > 53 ? text.substr(53, 8) : "";
        version = code == kController9343Mas0902 ? (text.size() > 6 ? text.substr(6, 9) : "")
                                                 : (text.size() > 15 ? text.substr(15, 5) : "");
    } else {
        if (!HasTagPrefix(text, code == kController9343Tag7 ? t.tag7 : t.tag9, 6)) {
            TraceLog(128, "Error:%d fw information flag error.\n", 6);
            return 6;
        }
        name = text.size() > 8 ? text.substr(text.size() - 8) : text;
        version = text.size() > 7 ? text.substr(7) : "";
        version = version.substr(0, std::min<size_t>(version.find('_'), 16));
    }
    version = Trimmed(version);

    const PackageEntry* chosen = nullptr;
    for (const PackageEntry& e : pkg.entries) {
        const std::string tag = e.Tag();
        const bool tagged = (code == kController9343Tag7 && HasTagPrefix(tag, t.tag7, 6)) ||
                            (code == kController9343Mas0902 && SameText(tag, "MAS0902", 7)) ||
                            (code == kControllerMaxio9 && HasTagPrefix(tag, t.tag9, 6)) ||
                            (code == kController9343Mas1102 && SameText(tag, "MAS1102", 7));
        if (!tagged || !EntryNameHolds(e, name) || !ListsTrimmedVersion(e, version)) continue;
        chosen = &e;
        break;
    }
    if (!chosen) {
        TraceLog(128,
                 "Error: %d update file can not update current fw(Current fname=%s ver=%s,"
                 "fwRever=%s).\n",
                 8, name.c_str(), version.c_str(), "");
        return 8;
    }
    auto image = pkg.Image(*chosen, 0);
    if (!image) {
        TraceLog(128, "Error:%d update file image out of range.\n", 1);
        return 1;
    }
    const std::string etag = chosen->Tag();
    const bool entry7 = HasTagPrefix(etag, t.tag7, 6);
    const bool entry9 = HasTagPrefix(etag, t.tag9, 6);
    if (SameText(etag, "MAS0902", 7)) {
        const std::string info =
            image->size() >= kImageInfo0902 + 64
                ? std::string(reinterpret_cast<char*>(image->data() + kImageInfo0902), 64)
                : std::string();
        if (!BeginsWithTag(info, ModelTag::E1202) || !SameText(info.substr(53, 8), name, 8)) {
            TraceLog(128, "Error:%d fw code information flag error.\n", 1);
            return 1;
        }
    } else if (entry7 || entry9) {
        const std::string info = image->size() >= kImageInfo + 64
                                     ? UpToNul(image->data() + kImageInfo, 64)
                                     : std::string();
        if (!HasTagPrefix(info, entry7 ? t.tag7 : t.tag9, 6) || !ContainsIgnoringCase(info, name)) {
            TraceLog(128, "Error:%d fw information flag error.\n", 1);
            return 1;
        }
    }
    if (entry7) {
        const auto k = platform::keys::bytes("MaxioScramblerConstant", 4);
        if (!k || image->size() < kScrambledAt + 2048) {
            TraceLog(128, "Error:%d fw information flag error.\n", 1);
            return 1;
        }
        DescrambleBlock(bytes::le32(image->data() + kSeedAt), bytes::be32(k->data()),
                        image->data() + kScrambledAt);
    }
    if (image->size() < kFwReverAt + 8) {
        TraceLog(128, "Error:%d fw information flag error.\n", 1);
        return 1;
    }
    const std::string rever = swappedPairs(chosen->FwRever());
    std::memcpy(image->data() + kFwReverAt, rever.data(), 8);
    SealChecksum(*image);

    if (handshake) {
        std::array<uint8_t, 512> zero{};
        if (!SendDeviceCommand(drive, 0xFD, 0, 0, zero.data(), 1, kDataOut, 0xD1, 0xE0, 10, 4)) {
            TraceLog(128, "Error:Send D1 cmd error.\n");
            return 9;
        }
    }
    report(0);
    image->resize((image->size() + 511) / 512 * 512, 0);
    const uint32_t total = uint32_t(image->size() / 512);
    for (uint32_t done = 0; done < total;) {
        const uint16_t n = uint16_t(std::min<uint32_t>(kPieceSectors, total - done));
        if (const platform::Status r =
                maxio_.StdDownloadMicrocode(drive, image->data() + size_t(done) * 512, n, done);
            !r) {
            TraceLog(128,
                     done + n >= total
                         ? "FAILED(LAST_RUN(VC_STD_DownloadMicroCode)[0]), dwBufferOffset = %d\r\n"
                         : "FAILED(VC_STD_DownloadMicroCode), dwBufferOffset = %d\r\n",
                     int(done * 512));
            TraceLog(128, "Error:Update code %d error.\n", 0);
            TraceFailure(Because("Update code", r));
            return 5;
        }
        done += n;
        const int percent = int(uint64_t(done) * 100 / total);
        if (percent < 90) report(percent);
    }
    std::array<uint8_t, maxio::kDeviceInfoBytes> record{};
    std::memcpy(record.data() + 20, rever.data(), 8);
    platform::Status stamped = maxio_.SetVendorMode(drive, true);
    if (stamped) stamped = maxio_.SetDeviceInfo(drive, record.data());
    if (!stamped) {
        TraceLog(128, "VC_SYS_SetDeviceInfo error, errcode=%d", DriveErrorCode(drive.device));
        // The line above has no end of its own: the reason ends it.
        TraceLog(128, ": %s\n", stamped.message.c_str());
        return 9;
    }
    report(100);
    return handshake ? 255 : 0;
}

}  // namespace glimora
