// The Maxiotek SATA controllers of the 9343 family. The tag picks the part:
// "7" and "9" answer their information sector (TEA-enciphered under
// "MaxioInfoKey", beginning with "FamilyTag7"/"FamilyTag9") and want the
// authorisation; "17" shows bit 4 of IDENTIFY word 236, "8" neither. Vendor
// blocks (FF E5 opcode ...) go to LBA 0x1234FF with WRITE DMA 0x88; their
// data follows with 0x86/0x88 at 0x1234 + opcode. Controller memory from
// address 0 holds the firmware information text (offset 1296 on tags 7 and 9,
// 720 on 8 and 17). Tags 7 and 9 ask for the download handshake (word 236
// bit 15, the 0xFD/0xD1 command). A downloaded image becomes the firmware
// once the device information (opcode 0x33) follows it; the information's
// FwRever (bytes 20-27, byte pairs swapped) is kept as the revision stamp.
#include <cstring>

#include "bytes/tea.h"
#include "controllers/generic.h"
#include "firmware_image.h"

namespace drivesim {
namespace {

constexpr uint32_t kBlockLba = 0x1234FF;
constexpr uint32_t kDataLba = 0x123400;

bool authorisedPart(const std::string& tag) { return tag == "7" || tag == "9"; }

std::optional<std::string> keyed(const DriveCore& core, const std::string& key) {
    return core.keyText ? core.keyText(key) : std::nullopt;
}

std::optional<bytes::TeaKey> infoKey(const DriveCore& core) {
    auto text = keyed(core, "MaxioInfoKey");
    if (!text || text->empty() || text->size() > 16) return std::nullopt;
    bytes::TeaKey key;
    key.fill(' ');
    std::memcpy(key.data(), text->data(), text->size());
    return key;
}

class Controller9343 : public GenericController {
  public:
    void identifyAta(const DriveCore& core, uint8_t* d) const override {
        GenericController::identifyAta(core, d);
        const std::string& tag = core.id.controller.tag;
        uint16_t w = 0;
        if (authorisedPart(tag)) w = 0x8003;
        if (tag == "17") w = 0x0010;
        putLe16(d + 472, w);
    }

    // The 9343 parts take no vendor commands of the generic form.
    bool vendor(DriveCore&, const VendorCall&) const override { return false; }

    std::optional<CommandResult> ataCommand(DriveCore& core, const AtaCall& a) const override {
        const std::string& tag = core.id.controller.tag;
        if (a.command == 0xEF) return good();
        // The download handshake: 0xFD, features 0xD1, one sector out.
        if (a.command == 0xFD && a.features == 0xD1 && a.length == 512 &&
            a.direction == Direction::Out)
            return authorisedPart(tag) ? good(512) : check(sense::kAtaAborted);
        if (a.command == 0xFC || a.command == 0xFD) return check(sense::kAtaAborted);
        if (a.command == 0x88 && a.lba == kBlockLba && a.length == 512) {
            if (a.data[0] != 0xFF || a.data[1] != 0xE5) return check(sense::kAtaAborted);
            return block(core, a.data);
        }
        const bool dataCommand = (a.lba & 0xFFFF00) == kDataLba;
        if ((a.command == 0x86 || a.command == 0x88) && dataCommand) {
            auto& pending = core.exchange;
            const uint8_t opcode = uint8_t(a.lba);
            if (!pending || pending->tag != opcode) return check(sense::kAtaAborted);
            if (a.command == 0x86) {
                std::memset(a.data, 0, a.length);
                const size_t replyLength = std::min(a.length, pending->data.size());
                if (replyLength) std::memcpy(a.data, pending->data.data(), replyLength);
                pending.reset();
                return good(a.length);
            }
            pending.reset();
            if (opcode != 0x52 || !authorisedPart(tag)) return check(sense::kAtaAborted);
            auto key = infoKey(core);
            if (!key) return check(sense::kAtaAborted);
            uint8_t expected[16];
            std::memcpy(expected, core.id.controllerKey.data(), 16);
            bytes::teaEncrypt(expected, 16, *key);
            core.st.controller.authorised = std::memcmp(expected, a.data, 16) == 0;
            core.dirty = true;
            return good(a.length);
        }
        return std::nullopt;
    }

  private:
    std::optional<CommandResult> block(DriveCore& core, const uint8_t* b) const {
        const std::string& tag = core.id.controller.tag;
        DriveCore::PendingExchange next;
        next.tag = b[2];
        switch (b[2]) {
            case 0x51: {
                if (!authorisedPart(tag)) return check(sense::kAtaAborted);
                auto key = infoKey(core);
                auto text = keyed(core, tag == "7" ? "FamilyTag7" : "FamilyTag9");
                if (!key || !text) return check(sense::kAtaAborted);
                next.data.assign(512, 0);
                std::memcpy(next.data.data(), text->data(), std::min<size_t>(text->size(), 64));
                bytes::teaEncrypt(next.data.data(), 64, *key);
                std::memcpy(next.data.data() + 128, core.id.controllerKey.data(), 16);
                next.data[144] = core.st.controller.authorised ? 1 : 0;
                break;
            }
            case 0x52:
                break;
            case 0x86: {
                const uint32_t address = be32(b + 3);
                next.data.assign(16 * 512, 0);
                if (address == 0) information(core, next.data.data());
                break;
            }
            case 0x33: {
                // The device information seals the image that came before it.
                std::string rever(reinterpret_cast<const char*>(b + 4 + 20), 8);
                for (size_t i = 0; i + 1 < rever.size(); i += 2) std::swap(rever[i], rever[i + 1]);
                core.st.controller.fwRever = hexOf(reinterpret_cast<const uint8_t*>(rever.data()), 8);
                core.dirty = true;
                if (firmware::staged(core) && !firmware::install(core)) return check(sense::kAtaAborted);
                return good(512);
            }
            default:
                return check(sense::kAtaAborted);
        }
        core.exchange = std::move(next);
        return good(512);
    }

    void information(const DriveCore& core, uint8_t* memory) const {
        const ControllerSpec& c = core.id.controller;
        std::string name = c.firmwareName;
        name.resize(8, ' ');
        std::string text;
        size_t at = 1296;
        if (authorisedPart(c.tag)) {
            auto tag = keyed(core, c.tag == "7" ? "FamilyTag7" : "FamilyTag9");
            if (!tag) return;
            text = tag->substr(0, 6) + "_" + core.id.firmwareVersion + "_" + name;
        } else {
            auto tag = keyed(core, "FamilyTag1202E");
            if (!tag) return;
            std::string version = core.id.firmwareVersion;
            // 9 characters from 6 on the 0902, 5 from 15 on the 1102.
            text = tag->substr(0, 5) + "_";
            if (c.tag == "8") {
                version.resize(9, ' ');
                text += version;
            } else {
                text.resize(15, '_');
                version.resize(5, ' ');
                text += version;
            }
            text.resize(53, '_');
            text += name;
            at = 720;
        }
        std::memcpy(memory + at, text.data(), std::min<size_t>(text.size(), 63));
    }
};

}  // namespace
}  // namespace drivesim

DRIVESIM_CONTROLLER(f9343, Controller9343)
