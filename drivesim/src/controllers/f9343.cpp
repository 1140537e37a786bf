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
//
// Loader and recovery: JumpToLoader (0x83) starts the boot loader, which
// identifies as "Generi Loader SATA Device" and takes memory writes (0x87)
// into a 256 KiB window from 0x20000000 (the file "controller-ram.bin");
// JumpToPram (0x82) runs what was written when it is a program ("DRVSIMLD",
// u32 length, u32 byte sum, the code from byte 16), which identifies as
// "Maxiotek GDP" and answers the counted recovery commands (0xFC/0xFD,
// features 0xF0-0xF4) from a flash modelled on the data image: every 4 KiB
// logical unit (LAA) that is not all zero lies at flash unit (FAA) N-1-LAA,
// with sequence number 2; the first and the last mapping block hold older
// copies (number 1, other bytes) of LAAs 0-7 and 8-15. The source status
// reply carries the firmware name from byte 16.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "bytes/tea.h"
#include "drivesim/src/firmware_image.h"
#include "generic.h"

namespace drivesim {
namespace {

constexpr uint32_t kBlockLba = 0x1234FF;
constexpr uint32_t kDataLba = 0x123400;

constexpr const char* kLoaderModel = "Generi Loader SATA Device";
constexpr const char* kProgramModel = "Maxiotek GDP";
constexpr int kRunsFirmware = 0, kRunsLoader = 1, kRunsProgram = 2;
constexpr const char* kRamFile = "controller-ram.bin";
constexpr uint32_t kRamBase = 0x20000000;
constexpr uint32_t kRamBytes = 256 * 1024;
constexpr char kProgramMagic[] = "DRVSIMLD";

// The flash and its mapping tables.
constexpr uint32_t kUnitBytes = 4096;
constexpr uint32_t kUnitsPerBlock = 64;
constexpr uint32_t kRecordsPerPage = 8;
constexpr uint16_t kPagesPerBuffer = 4;
constexpr uint16_t kFirstBlock = 0x100;
constexpr uint32_t kStaleCopies = 8;
constexpr size_t kSubInfoBytes = 4096;
constexpr size_t kNodeBufferBytes = 32768;
constexpr size_t kNodeHeader = 16;
constexpr uint8_t kMapIncomplete = 17;
constexpr uint16_t kListEnd = 0x55AA;
constexpr uint16_t kLastPage = 0xFFFF;
constexpr size_t kMostFaas = 10;

bool authorisedPart(const std::string& tag) {
    return tag == "7" || tag == "9";
}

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

struct NodeRecord {
    uint32_t laa, faa, sn;
};

uint32_t laaCount(const DriveCore& core) {
    return uint32_t(core.id.capacityBytes / kUnitBytes);
}
uint32_t dataBlocks(const DriveCore& core) {
    return (laaCount(core) + kUnitsPerBlock - 1) / kUnitsPerBlock;
}
uint32_t blockCount(const DriveCore& core) {
    return dataBlocks(core) + 2;
}

bool mapped(const DriveCore& core, uint32_t laa) {
    uint8_t unit[kUnitBytes];
    if (pread(core.dataFd, unit, kUnitBytes, off_t(uint64_t(laa) * kUnitBytes)) !=
        ssize_t(kUnitBytes))
        return false;
    for (uint8_t b : unit) {
        if (b) return true;
    }
    return false;
}

// The records of a mapping block, by its place in the block list.
std::vector<NodeRecord> blockRecords(const DriveCore& core, uint32_t index) {
    std::vector<NodeRecord> r;
    const uint32_t n = laaCount(core);
    if (index == 0 || index == blockCount(core) - 1) {
        const uint32_t first = index == 0 ? 0 : kStaleCopies;
        for (uint32_t i = 0; i < kStaleCopies && first + i < n; ++i)
            r.push_back({first + i, n + first + i, 1});
        if (index == 0) {
            r.push_back({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});  // an unwritten slot
            r.push_back({0xFFFFFFF5u, 7, 9});                      // a table's own entry
        }
        return r;
    }
    for (uint32_t laa = (index - 1) * kUnitsPerBlock; laa < index * kUnitsPerBlock && laa < n;
         ++laa)
        if (mapped(core, laa)) r.push_back({laa, n - 1 - laa, 2});
    return r;
}

// A flash unit's bytes; false when the unit holds nothing readable.
bool flashUnit(const DriveCore& core, uint32_t faa, uint8_t* out) {
    const uint32_t n = laaCount(core);
    if (faa < n) {
        return pread(core.dataFd, out, kUnitBytes, off_t(uint64_t(n - 1 - faa) * kUnitBytes)) ==
               ssize_t(kUnitBytes);
    }
    if (faa < n + 2 * kStaleCopies) {
        std::memset(out, 0xA0 + int(faa - n), kUnitBytes);
        return true;
    }
    std::memset(out, 0, kUnitBytes);
    return false;
}

void putModel(uint8_t* identify, const std::string& model) {
    std::string text = model;
    text.resize(40, ' ');
    for (size_t i = 0; i < 40; i += 2) {
        identify[54 + i] = uint8_t(text[i + 1]);
        identify[54 + i + 1] = uint8_t(text[i]);
    }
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
        if (core.st.controller.loader == kRunsLoader) putModel(d, kLoaderModel);
        if (core.st.controller.loader == kRunsProgram) putModel(d, kProgramModel);
    }

    // The 9343 parts take no vendor commands of the generic form.
    bool vendor(DriveCore&, const VendorCall&) const override { return false; }

    std::optional<CommandResult> ataCommand(DriveCore& core, const AtaCall& a) const override {
        const std::string& tag = core.id.controller.tag;
        if (a.command == 0xEF) return good();
        const uint8_t function = uint8_t(a.features);
        if ((a.command == 0xFC || a.command == 0xFD) && function >= 0xF0 && function <= 0xF4)
            return counted(core, a);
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
            if (opcode == 0x87) {
                if (a.command == 0x88) return writeMemory(core, a);
                pending.reset();
                return check(sense::kAtaAborted);
            }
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
            case 0x83:
                // The boot loader starts with an empty memory window.
                if (b[3] != 1) return check(sense::kAtaAborted);
                if (::truncate((core.folder / kRamFile).c_str(), 0) != 0 && errno != ENOENT)
                    return check(sense::kAtaAborted);
                return restart(core, kRunsLoader);
            case 0x82:
                if (core.st.controller.loader != kRunsLoader || !programLoaded(core))
                    return check(sense::kAtaAborted);
                return restart(core, kRunsProgram);
            case 0x87: {
                if (core.st.controller.loader != kRunsLoader) return check(sense::kAtaAborted);
                next.data.assign(b + 3, b + 7);  // the address, for the data that follows
                break;
            }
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
                core.st.controller.fwRever =
                    hexOf(reinterpret_cast<const uint8_t*>(rever.data()), 8);
                core.dirty = true;
                if (firmware::staged(core) && !firmware::install(core))
                    return check(sense::kAtaAborted);
                return good(512);
            }
            default:
                return check(sense::kAtaAborted);
        }
        core.exchange = std::move(next);
        return good(512);
    }

    // The controller starts what: the count begins anew, nothing is pending.
    static CommandResult restart(DriveCore& core, int runs) {
        core.st.controller.loader = runs;
        core.st.controller.sequence = 0;
        core.dirty = true;
        core.exchange.reset();
        return good(512);
    }

    // 0x88 at 0x1234 + 0x87: the sectors go to the memory window.
    CommandResult writeMemory(DriveCore& core, const AtaCall& a) const {
        const uint32_t address = be32(core.exchange->data.data());
        core.exchange.reset();
        if (address < kRamBase || a.length > kRamBytes || address - kRamBase > kRamBytes - a.length)
            return check(sense::kAtaAborted);
        const int fd =
            ::open((core.folder / kRamFile).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const bool ok =
            fd >= 0 && pwrite(fd, a.data, a.length, off_t(address - kRamBase)) == ssize_t(a.length);
        if (fd >= 0) ::close(fd);
        return ok ? good(a.length) : check(sense::kAtaAborted);
    }

    static bool programLoaded(const DriveCore& core) {
        std::ifstream in(core.folder / kRamFile, std::ios::binary);
        std::vector<uint8_t> ram((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        const size_t magic = sizeof kProgramMagic - 1;
        if (ram.size() < 16 || std::memcmp(ram.data(), kProgramMagic, magic) != 0) return false;
        const uint32_t length = le32(ram.data() + 8);
        if (length > ram.size() - 16) return false;
        uint32_t sum = 0;
        for (uint32_t i = 0; i < length; ++i) sum += ram[16 + i];
        return sum == le32(ram.data() + 12);
    }

    // The loaded program's recovery commands. Each counts; a reply carries
    // the count in its second word; 0xF4 sets the count to its LBA.
    std::optional<CommandResult> counted(DriveCore& core, const AtaCall& a) const {
        if (core.st.controller.loader != kRunsProgram) return check(sense::kAtaAborted);
        const uint8_t function = uint8_t(a.features);
        const bool in = a.command == 0xFC;
        if (in != (a.direction == Direction::In)) return check(sense::kAtaAborted);
        uint32_t& sequence = core.st.controller.sequence;
        std::vector<uint8_t> reply;
        if (!in) {
            // 0xFD/0xF2: the list of flash units the next 0xFC/0xF2 reads.
            const uint32_t count = a.length >= 512 ? le32(a.data) : 0;
            if (function != 0xF2 || a.length != 512 || count == 0 || count > kMostFaas)
                return check(sense::kAtaAborted);
            DriveCore::PendingExchange list;
            list.tag = 0xF2;
            list.data.assign(a.data + 4, a.data + 4 + 4 * count);
            core.exchange = std::move(list);
            ++sequence;
            core.dirty = true;
            return good(a.length);
        }
        switch (function) {
            case 0xF4:
                if (a.length != 512) return check(sense::kAtaAborted);
                reply.assign(512, 0);
                sequence = uint32_t(a.lba);
                break;
            case 0xF0: {
                if (a.length != kSubInfoBytes) return check(sense::kAtaAborted);
                reply.assign(kSubInfoBytes, 0);
                const uint32_t blocks = blockCount(core);
                if (8 + 2 * (blocks + 1) > kSubInfoBytes) {
                    putLe32(reply.data(), 1);
                    break;
                }
                for (uint32_t i = 0; i < blocks; ++i)
                    putLe16(reply.data() + 8 + 2 * i, uint16_t(kFirstBlock + i));
                putLe16(reply.data() + 8 + 2 * blocks, kListEnd);
                break;
            }
            case 0xF1: {
                const uint32_t block = uint32_t(a.lba & 0xFFFF);
                const uint32_t page = uint32_t(a.lba >> 16 & 0xFFFF);
                if (a.length != kNodeBufferBytes || block < kFirstBlock ||
                    block - kFirstBlock >= blockCount(core))
                    return check(sense::kAtaAborted);
                const uint32_t index = block - kFirstBlock;
                const auto records = blockRecords(core, index);
                const size_t first = size_t(page) * kRecordsPerPage;
                const size_t end =
                    std::min(records.size(), first + size_t(kPagesPerBuffer) * kRecordsPerPage);
                reply.assign(kNodeBufferBytes, 0);
                reply[0] = core.id.controller.mapIncomplete && index == 0 && page == 0
                               ? kMapIncomplete
                               : 0;
                putLe16(reply.data() + 8,
                        end < records.size() ? uint16_t(page + kPagesPerBuffer) : kLastPage);
                uint8_t* p = reply.data() + kNodeHeader;
                for (size_t i = first; i < end; ++i, p += 12) {
                    putLe32(p, records[i].laa);
                    putLe32(p + 4, records[i].faa);
                    putLe32(p + 8, records[i].sn);
                }
                putLe16(reply.data() + 10, uint16_t(end > first ? end - first : 0));
                putLe32(p, 0x55AA55AA);
                putLe32(p + 4, 0xAA55AA55);
                putLe32(p + 8, 0x55AA55AA);
                break;
            }
            case 0xF2: {
                auto& pending = core.exchange;
                if (!pending || pending->tag != 0xF2) return check(sense::kAtaAborted);
                const size_t count = pending->data.size() / 4;
                if (a.length != (count + 1) * kUnitBytes) return check(sense::kAtaAborted);
                reply.assign(a.length, 0);
                reply[1] = uint8_t(count);
                for (size_t i = 0; i < count; ++i) {
                    const uint32_t faa = le32(pending->data.data() + 4 * i);
                    if (!flashUnit(core, faa, reply.data() + (i + 1) * kUnitBytes))
                        reply[8 + i] = 1;
                }
                pending.reset();
                break;
            }
            case 0xF3: {
                if (a.length != 512) return check(sense::kAtaAborted);
                reply.assign(512, 0);
                reply[0] = core.id.controller.sourceStatus;
                const std::string& name = core.id.controller.firmwareName;
                std::memcpy(reply.data() + 16, name.data(), std::min<size_t>(name.size(), 31));
                break;
            }
            default:
                return check(sense::kAtaAborted);
        }
        if (function != 0xF4) ++sequence;
        putLe32(reply.data() + 4, sequence);
        std::memcpy(a.data, reply.data(), a.length);
        core.dirty = true;
        return good(a.length);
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
