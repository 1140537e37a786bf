// NVMe admin commands: Identify (controller, namespace, active namespace
// list), Get Log Page (SMART / health information), Format NVM, and on a
// drive with a vendor controller Firmware Image Download / Commit and the
// vendor's own opcodes.
#include <algorithm>
#include <cstring>

#include "controller.h"
#include "drive_core.h"
#include "firmware_image.h"

namespace drivesim {
namespace {

// Status values: (status code type << 8) | status code.
constexpr uint16_t kSuccess = 0x0000;
constexpr uint16_t kInvalidOpcode = 0x0001;
constexpr uint16_t kInvalidField = 0x0002;
constexpr uint16_t kInvalidNamespace = 0x000B;
constexpr uint16_t kInvalidFormat = 0x010A;
constexpr uint16_t kInvalidLogPage = 0x0109;
constexpr uint16_t kAccessDenied = 0x0286;
constexpr uint16_t kInternalError = 0x0006;
constexpr uint16_t kInvalidFirmwareSlot = 0x0106;
constexpr uint16_t kInvalidFirmwareImage = 0x0107;
constexpr uint16_t kActivationNeedsReset = 0x010B;
constexpr uint16_t kOverlappingRange = 0x0114;

// The broadcast namespace ID; Get Log Page and Format NVM accept it alongside namespace 1, the
// drive's only namespace.
constexpr uint32_t kAllNamespaces = 0xFFFFFFFF;

// Linear search of the drive's SMART list; the first attribute with the given id wins, and nullptr
// means the drive has none.
const SmartAttribute* attribute(const DriveCore& core, uint8_t id) {
    for (const auto& a : core.id.smart) {
        if (a.id == id) return &a;
    }
    return nullptr;
}

// The raw value of an attribute, or fallback when the drive lacks it, so the health log gets
// numbers from any attribute list, even an empty one.
uint64_t rawOf(const DriveCore& core, uint8_t id, uint64_t fallback) {
    const SmartAttribute* a = attribute(core, id);
    return a ? a->raw : fallback;
}

// Fills n bytes with spaces, then copies at most n characters of s, so a field is space-padded and
// truncated with no terminator.
void putText(uint8_t* p, const std::string& s, size_t n) {
    std::memset(p, ' ', n);
    std::memcpy(p, s.data(), std::min(s.size(), n));
}

// Identify Controller data written into the caller's zeroed 4096-byte buffer; only the bytes set
// here become non-zero, and a vendor controller may overwrite them afterwards.
void controllerData(const DriveCore& core, uint8_t* d) {
    putLe16(d + 0, core.id.vendorId);
    putLe16(d + 2, core.id.vendorId);
    putText(d + 4, core.id.serial, 20);
    putText(d + 24, core.id.model, 40);
    putText(d + 64, core.id.firmwareVersion, 8);
    putLe32(d + 80, 0x00010400);  // NVMe 1.4
    putLe16(d + 256, 0x0002);     // Format NVM supported
    d[260] = 0x00;
    d[261] = 0x02;  // health log per namespace
    d[512] = 0x66;
    d[513] = 0x44;
    putLe32(d + 516, 1);  // one namespace
    d[524] = 0x04;        // cryptographic erase supported
}

void namespaceData(const DriveCore& core, uint8_t* d) {
    // Namespace size, capacity and utilization all equal the sector count.
    uint64_t n = core.sectors();
    putLe64(d + 0, n);
    putLe64(d + 8, n);
    putLe64(d + 16, n);
    d[25] = 0;     // one LBA format
    d[26] = 0;     // using format 0
    d[32] = 0x80;  // format progress reported; nothing left to do
    d[130] = 9;    // format 0: 512-byte blocks
}

// The health log, told from the same attributes the ATA SMART data shows.
void healthLog(const DriveCore& core, uint8_t* d) {
    // The raw temperature is taken as degrees Celsius in its low 16 bits, 38 when absent, and
    // stored below in kelvins: 38 + 273 = 311.
    uint64_t temperature = rawOf(core, 194, 38) & 0xFFFF;
    // Available spare in percent, capped at 100; below 10 sets bit 0 of the critical warning byte,
    // matching the threshold of 10 written at byte 4.
    uint64_t spare = std::min<uint64_t>(rawOf(core, 232, 100), 100);
    // Attribute 169 is read as life remaining, so percentage used is 100 minus it, and 0 when the
    // raw value exceeds 100.
    uint64_t life = rawOf(core, 169, 100);
    d[0] = spare < 10 ? 0x01 : 0x00;
    putLe16(d + 1, uint16_t(temperature + 273));
    d[3] = uint8_t(spare);
    d[4] = 10;
    d[5] = uint8_t(life <= 100 ? 100 - life : 0);
    // Attributes 242 and 241 are taken as GiB read and written and turned into data units of
    // 512000 bytes, rounding down: 1 GiB gives 1073741824 / 512000 = 2097.
    auto gib = [](uint64_t g) { return g * (1ull << 30) / 512000; };  // data units of 512000 bytes
    putLe64(d + 32, gib(rawOf(core, 242, 0)));
    putLe64(d + 48, gib(rawOf(core, 241, 0)));
    // Host read and write command counts are reported as eight per data unit.
    putLe64(d + 64, gib(rawOf(core, 242, 0)) * 8);
    putLe64(d + 80, gib(rawOf(core, 241, 0)) * 8);
    // Attribute 9 fills byte 128 as it stands and byte 96 tripled.
    putLe64(d + 96, rawOf(core, 9, 0) * 3);
    putLe64(d + 112, rawOf(core, 12, 0));
    putLe64(d + 128, rawOf(core, 9, 0));
    putLe64(d + 144, rawOf(core, 192, 0));
    putLe64(d + 160, rawOf(core, 160, 0));
    // No error log entries, matching the empty error information page.
    putLe64(d + 176, 0);
}

// Copies a reply into the host's buffer, zero-filling past its end, and reports the whole buffer
// as moved: a 512-byte page read into 4096 bytes gives 512 bytes of page and 3584 zeros. Only a
// host-bound transfer with a non-empty buffer is accepted.
NvmeOutcome replyData(Direction dir, uint8_t* data, size_t length, const uint8_t* reply,
                      size_t replyLength) {
    if (dir != Direction::In || length == 0) return {kInvalidField, 0, 0};
    size_t n = std::min(length, replyLength);
    std::memcpy(data, reply, n);
    if (length > n) std::memset(data + n, 0, length - n);
    return {kSuccess, 0, length};
}

NvmeOutcome identify(const DriveCore& core, uint32_t nsid, uint32_t cdw10, Direction dir,
                     uint8_t* data, size_t length) {
    // Identify moves exactly one 4096-byte structure; any other buffer size is an invalid field.
    if (length != 4096) return {kInvalidField, 0, 0};
    uint8_t r[4096] = {};
    // The CNS value in the low byte of CDW10 picks the structure.
    switch (cdw10 & 0xFF) {
        case 0:
            if (nsid != 1) return {kInvalidNamespace, 0, 0};
            namespaceData(core, r);
            break;
        case 1:
            controllerData(core, r);
            // The vendor controller's identifyNvme runs after the common fields, so its values win
            // where both write.
            if (const Controller* c = controllerFor(core.id.controller.family)) {
                c->identifyNvme(core, r);
            }
            break;
        case 2:
            // Active namespace list: IDs above nsid are listed, so nsid 0 gets [1] and nsid 1 gets
            // an empty list; the two highest IDs are refused.
            if (nsid >= 0xFFFFFFFE) return {kInvalidNamespace, 0, 0};
            if (nsid < 1) putLe32(r, 1);
            break;
        default:
            return {kInvalidField, 0, 0};
    }
    return replyData(dir, data, length, r, sizeof r);
}

NvmeOutcome getLogPage(const DriveCore& core, const uint8_t* cmd, Direction dir, uint8_t* data,
                       size_t length) {
    uint32_t nsid = le32(cmd + 4);
    uint32_t cdw10 = le32(cmd + 40);
    uint32_t cdw11 = le32(cmd + 44);
    // The dword count is NUMDU (CDW11 low 16 bits) above NUMDL (CDW10 high 16 bits), plus one:
    // CDW10 0x007F0002 with CDW11 0 asks for 128 dwords, 512 bytes, of page 2.
    uint64_t dwords = (uint64_t(cdw11 & 0xFFFF) << 16 | cdw10 >> 16) + 1;
    // The buffer must match the requested length exactly and the page offset in CDW12 and CDW13
    // must be zero, so only whole pages from their start are served.
    if (dwords * 4 != length || le32(cmd + 48) || le32(cmd + 52)) return {kInvalidField, 0, 0};
    if (nsid != 0 && nsid != 1 && nsid != kAllNamespaces) return {kInvalidNamespace, 0, 0};
    // A page of the vendor controller's own, as long as the host asks.
    if (const Controller* c = controllerFor(core.id.controller.family)) {
        // This check comes first, so a controller page with the id of a standard one is served in
        // its place.
        if (auto page = c->logPage(core, uint8_t(cdw10))) {
            return replyData(dir, data, length, page->data(), page->size());
        }
    }
    uint8_t r[512] = {};
    switch (cdw10 & 0xFF) {
        case 0x01:  // error information: no entries
            break;
        case 0x02:
            healthLog(core, r);
            break;
        default:
            return {kInvalidLogPage, 0, 0};
    }
    return replyData(dir, data, length, r, sizeof r);
}

// Only LBA format 0 with no protection information passes (CDW10 bits 0-3 and 5-7 zero), with a
// secure erase setting of 0 to 2 in bits 9-11 and nothing from bit 12 up; each accepted setting
// leads to the same wipe.
NvmeOutcome format(DriveCore& core, uint32_t nsid, uint32_t cdw10) {
    if (nsid != 1 && nsid != kAllNamespaces) return {kInvalidNamespace, 0, 0};
    if ((cdw10 & 0x0F) != 0 || (cdw10 >> 5 & 0x07) != 0) return {kInvalidFormat, 0, 0};
    if ((cdw10 >> 9 & 0x07) > 2 || (cdw10 >> 12)) return {kInvalidField, 0, 0};
    // A locked data area refuses the format before anything is wiped.
    if (core.st.dataLocked()) return {kAccessDenied, 0, 0};
    if (!core.wipeDataArea()) return {kInternalError, 0, 0};
    return {kSuccess, 0, 0};
}

// Firmware Image Download: dwords - 1 in CDW10, dword offset in CDW11.
NvmeOutcome imageDownload(DriveCore& core, const uint8_t* cmd, Direction dir, uint8_t* data,
                          size_t length) {
    const uint32_t cdw10 = le32(cmd + 40);
    const uint32_t cdw11 = le32(cmd + 44);
    // CDW10 holds dwords minus one: 0x3FF means 1024 dwords, 4096 bytes; a larger host buffer is
    // allowed, and only size bytes are staged and reported as moved.
    const uint64_t size = uint64_t(cdw10) * 4 + 4;
    if (dir != Direction::Out || length < size) return {kInvalidField, 0, 0};
    // The image offset is CDW11 dwords in bytes; a piece that stage refuses is reported as an
    // overlapping range.
    if (!firmware::stage(core, uint64_t(cdw11) * 4, data, size)) return {kOverlappingRange, 0, 0};
    return {kSuccess, 0, size};
}

// Firmware Commit: slot in bits 0-2 (0: the controller's choice), commit
// action in bits 3-5.
NvmeOutcome commit(DriveCore& core, uint32_t cdw10) {
    const ControllerSpec& c = core.id.controller;
    uint8_t slot = cdw10 & 7;
    const uint8_t action = cdw10 >> 3 & 7;
    if (cdw10 >> 6) return {kInvalidField, 0, 0};
    // Slot 0 means slot 2 when slot 1 is read-only and a second slot exists, otherwise slot 1.
    if (slot == 0) slot = c.firstSlotReadOnly && c.firmwareSlots > 1 ? 2 : 1;
    // Actions 0, 1 and 3 replace the image in the slot, so they may not target a read-only slot 1;
    // action 2 only activates and may.
    const bool replaces = action == 0 || action == 1 || action == 3;
    if (slot > c.firmwareSlots || (replaces && slot == 1 && c.firstSlotReadOnly)) {
        return {kInvalidFirmwareSlot, 0, 0};
    }
    ControllerState& st = core.st.controller;
    // Action 0 saves the image, 1 saves it for activation at the next reset, 2 activates an
    // already saved image at reset, and 3 installs at once where the controller allows it,
    // otherwise saving and reporting that a reset is needed; actions 4 to 7 end as an invalid
    // field. Each path that sets activateAtReset marks the core dirty.
    switch (action) {
        case 0:
        case 1:
            if (!firmware::save(core)) return {kInvalidFirmwareImage, 0, 0};
            st.activateAtReset = action == 1;
            core.dirty = true;
            return {kSuccess, 0, 0};
        case 2:
            if (!st.savedImage) return {kInvalidFirmwareImage, 0, 0};
            st.activateAtReset = true;
            core.dirty = true;
            return {kSuccess, 0, 0};
        case 3:
            if (c.activateWithoutReset) {
                return firmware::install(core) ? NvmeOutcome{kSuccess, 0, 0}
                                               : NvmeOutcome{kInvalidFirmwareImage, 0, 0};
            }
            if (!firmware::save(core)) return {kInvalidFirmwareImage, 0, 0};
            st.activateAtReset = true;
            core.dirty = true;
            return {kActivationNeedsReset, 0, 0};
    }
    return {kInvalidField, 0, 0};
}

// 0xFE (the ATA form's 0xFC) and 0xFD: CDW10 data dwords, CDW14 low address,
// CDW15 sub-code. The host's buffer may be larger than the data: the command
// says how much moves.
NvmeOutcome vendorCommand(DriveCore& core, const Controller& controller, const uint8_t* cmd,
                          Direction dir, uint8_t* data, size_t length) {
    const bool write = cmd[0] == 0xFD;
    const uint32_t cdw15 = le32(cmd + 60);
    const size_t size = size_t(le32(cmd + 40)) * 4;
    // CDW10 counts dwords, so 128 means 512 bytes; the size must be a non-zero multiple of 512,
    // the namespace ID zero, the CDW15 sub-code one byte, and the direction Out for 0xFD and In
    // for 0xFE.
    if (le32(cmd + 4) != 0 || size == 0 || size % 512 || length < size || cdw15 > 0xFF ||
        dir != (write ? Direction::Out : Direction::In)) {
        return {kInvalidField, 0, 0};
    }
    // The controller gets the sub-code, the CDW14 address and only the first size bytes of the
    // buffer; its refusal becomes an invalid field.
    VendorCall call{write, uint8_t(cdw15), le32(cmd + 56), data, size};
    if (!controller.vendor(core, call)) return {kInvalidField, 0, 0};
    return {kSuccess, 0, size};
}

}  // namespace

// Labels an admin command by opcode; 0xC1 and 0xDD count as vendor here, though handleNvmeAdmin
// passes them, like any unlisted opcode, to the controller's nvmeVendor.
std::string_view classifyNvme(const uint8_t* command64) {
    switch (command64[0]) {
        case 0x06:
            return "nvme-identify";
        case 0x02:
            return "nvme-log";
        case 0x80:
            return "nvme-format";
        case 0x10:
        case 0x11:
            return "nvme-firmware";
        case 0xFE:
        case 0xFD:
        case 0xC1:
        case 0xDD:
            return "nvme-vendor";
    }
    return "nvme-other";
}

// DW0 carries the command's result, and DW3 the command ID from bytes 2-3 in its low half with the
// status from bit 17, leaving bit 16 and DW1-DW2 zero: command ID 0x1234 with status 0x0002 gives
// DW3 0x00041234.
std::array<uint8_t, 16> nvmeCompletion(const uint8_t* command64, const NvmeOutcome& outcome) {
    std::array<uint8_t, 16> c{};
    putLe32(c.data(), outcome.dw0);
    putLe32(c.data() + 12, uint32_t(le16(command64 + 2)) | uint32_t(outcome.status) << 17);
    return c;
}

NvmeOutcome handleNvmeAdmin(DriveCore& core, const uint8_t* cmd, Direction dir, uint8_t* data,
                            size_t length) {
    uint32_t nsid = le32(cmd + 4);
    uint32_t cdw10 = le32(cmd + 40);
    // Identify, Get Log Page and Format NVM work on any drive; every other opcode needs a known
    // vendor controller, else it is an invalid opcode.
    switch (cmd[0]) {
        case 0x06:
            return identify(core, nsid, cdw10, dir, data, length);
        case 0x02:
            return getLogPage(core, cmd, dir, data, length);
        case 0x80:
            return format(core, nsid, cdw10);
    }
    const Controller* controller = controllerFor(core.id.controller.family);
    if (!controller) return {kInvalidOpcode, 0, 0};
    switch (cmd[0]) {
        case 0x10:
        case 0x11:
            // Download (0x11) and Commit (0x10) exist only where the controller spec allows
            // firmware download.
            if (!core.id.controller.downloadSupported) return {kInvalidOpcode, 0, 0};
            return cmd[0] == 0x11 ? imageDownload(core, cmd, dir, data, length)
                                  : commit(core, cdw10);
        case 0xFE:
        case 0xFD:
            return vendorCommand(core, *controller, cmd, dir, data, length);
    }
    // Any other opcode goes to the controller, whose empty answer means the opcode is unknown.
    if (auto outcome = controller->nvmeVendor(core, cmd, dir, data, length)) return *outcome;
    return {kInvalidOpcode, 0, 0};
}

}  // namespace drivesim
