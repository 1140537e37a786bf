// Inside of a simulated drive: its identity and state as loaded from the
// drive folder, and what a command handler may touch. Handlers validate
// first and change state only once nothing can fail any more.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/hex.h"
#include "bytes/order.h"
#include "drivesim/drive_spec.h"
#include "drivesim/faults.h"
#include "drivesim/keys.h"
#include "drivesim/sense.h"

namespace drivesim {

using Bytes16 = std::array<uint8_t, 16>;

struct Identity {
    int number = 0;
    std::string personality = "sm2320";
    std::string serial, model, firmwareVersion;
    uint64_t capacityBytes = 0;
    uint64_t cdromBytes = 0;
    uint16_t vendorId = 0, productId = 0, bcdUsb = 0;
    char linkGeneration = '1';
    std::string usbManufacturer, usbProduct, usbSerial;
    std::string bridgeText;
    bool bridgeDeciphers = true;
    std::optional<TeaKey> bridgeTextKey, secureChannelMask;
    std::vector<SmartAttribute> smart;
    bool sata = false;
    bool nvme = false;
    std::string nvmeBridge;  // the USB bridge in front of an NVMe drive; empty: none
    bool systemDisk = false;
    bool removableMedium = false;
    ControllerSpec controller;
    AtaSecuritySpec security;
    Bytes16 controllerKey{};  // the firmware information's bytes 128-143

    bool hasController() const { return !controller.family.empty(); }
};

// Authorisation bits the bridge keeps until power-off.
inline constexpr uint8_t kAuthTextKey = 0x01;      // handshake 0xA5/00 under BridgeTextKey
inline constexpr uint8_t kAuthChannelMask = 0x02;  // handshake 0xA5/01 under SecureChannelMask

// Results the bridge reports for the last firmware download.
enum UpdateResult : uint32_t {
    kUpdateOk = 0,
    kUpdateNone = 1,        // no download since power-on
    kUpdateSequence = 2,    // chunk out of order
    kUpdateChecksum = 3,    // DwordSum mismatch
    kUpdateBadHeader = 4,   // image header refused
    kUpdateIncomplete = 5,  // download started, last chunk not yet received
};

// What a vendor controller keeps: its authorisation until power-off, its
// flash-kept revision stamp, and the state of code and image downloads.
struct ControllerState {
    bool authorised = false;
    std::string fwRever;      // the revision-stamp area as hex; empty: zeros
    int codeSubType = -1;     // the code image WriteCode is appending to; -1 none
    uint32_t codeStatus = 0;  // what the update status reports: 0 good
    bool savedImage = false;  // a committed image waits in its slot
    bool activateAtReset = false;
    // What runs in a controller that takes a loader (9343 parts): 0 its
    // firmware, 1 its boot loader, 2 the program loaded into its memory;
    // and the program's command count.
    int loader = 0;
    uint32_t sequence = 0;
};

struct FileSystemRecord {
    std::string type;
    std::string label;
};

struct State {
    bool attached = true;
    // The drive keeps a salted hash of the password digest, never the digest.
    std::string passwordSalt, passwordHash;  // hex; empty = no password
    bool locked = false;
    bool lastVerifyFailed = false;
    bool verified = false;  // a verify succeeded since power-on
    uint32_t failedUnlocks = 0;
    std::array<uint8_t, 32> name{};  // UTF-16LE, zero-padded
    Bytes16 sessionValue{}, challenge{};
    uint8_t authorization = 0;
    std::string bridgeVersion;
    uint32_t updateResult = kUpdateNone;
    int64_t downloadReceived = -1;  // bytes of the firmware download so far; -1 none
    bool smartEnabled = true;
    std::optional<FileSystemRecord> fileSystem;
    int unmountedBy = 0;  // process holding the volume unmounted (exclusive use); 0 none
    std::vector<Fault> faults;
    ControllerState controller;
    // ATA security: a user password set (salted hash, never the password),
    // locked from power-on until unlocked, an erase prepared.
    std::string ataPasswordSalt, ataPasswordHash;
    bool ataLocked = false;
    bool ataErasePrepared = false;
    // The host holds the CD-ROM unit's disc in (PREVENT ALLOW MEDIUM REMOVAL).
    bool mediumPrevented = false;

    bool ataSecurityEnabled() const { return !ataPasswordHash.empty(); }
    bool hasPassword() const { return !passwordHash.empty(); }
    bool dataLocked() const { return (hasPassword() && locked) || ataLocked; }
};

// What a handler works on.
struct DriveCore {
    std::filesystem::path folder;
    Identity id;
    State st;
    int dataFd = -1;
    int cdFd = -1;
    KeysProvider keys;
    KeyTextProvider keyText;
    bool dirty = false;  // state changed: written at the end of the command
    bool identityDirty = false;
    // A vendor controller's exchange between its request and its reply, kept
    // by the handle that sent it: the tag and the sectors the reply carries.
    struct PendingExchange {
        uint32_t tag = 0;
        bool dataIn = false;        // kind 2: data sectors come before the status sector
        bool sizedByHost = false;   // the host's read decides how many data sectors
        std::vector<uint8_t> data;  // kind 2: the data (zeros after it)
        std::array<uint8_t, 512> status{};
    };
    std::optional<PendingExchange> exchange;
    // A vendor download block (0x44) waiting for its data command.
    struct VendorDownload {
        uint32_t dwords = 0;
        uint32_t dwordOffset = 0;
    };
    std::optional<VendorDownload> vendorDownload;
    // The NVMe admin command a USB bridge holds between the vendor commands
    // that carry it (kept by the handle that sent it): the command, and its
    // completion once it ran.
    struct BridgedCommand {
        std::array<uint8_t, 64> command{};
        bool ran = false;
        std::array<uint8_t, 16> completion{};
    };
    std::optional<BridgedCommand> bridged;

    uint64_t sectors() const { return id.capacityBytes / 512; }
    uint64_t cdSectors() const { return id.cdromBytes / 512; }
    // Mounted while attached, open, formatted and not held unmounted by a
    // live process.
    bool volumeMounted() const;

    // The proof constants: per-drive override, else the keys settings file.
    BridgeKeys effectiveKeys() const;

    // Crypto-erase of the data area: image zeroed, file system gone.
    bool wipeDataArea();

    bool setPassword(const uint8_t* digest16);  // false: no hash (crypto library missing)
    bool passwordMatches(const uint8_t* digest16) const;
    void clearPassword();
    // The 32-byte user password of the ATA security feature set.
    bool setAtaPassword(const uint8_t* password32);  // false: no hash (crypto library missing)
    bool ataPasswordMatches(const uint8_t* password32) const;

    // Power cycle effects.
    void powerOn();
    void powerOff();
};

Bytes16 randomBytes16();

using Sha256 = std::array<uint8_t, 32>;
// nullopt when the system's crypto library is missing.
std::optional<Sha256> sha256(const void* data, size_t length);

// One exchange as the drive receives it.
struct Exchange {
    Lun lun;
    const uint8_t* cdb;
    size_t cdbLength;
    Direction direction;
    uint8_t* data;
    size_t length;
};

inline CommandResult good(size_t transferred = 0) {
    return {Status::Good, {}, transferred};
}
inline CommandResult check(const Sense& s) {
    return {Status::CheckCondition, s, 0};
}

// Copies a reply into the host's buffer (data-in): at most length bytes.
CommandResult replyIn(const Exchange& x, const uint8_t* reply, size_t replyLength);

// Kind of a SCSI command, for faults and the log.
std::string_view classifyScsi(const Exchange& x);

// Command families.
CommandResult handleScsi(DriveCore& core, const Exchange& x);             // dispatcher
CommandResult handleBlockCommand(DriveCore& core, const Exchange& x);     // TUR, INQUIRY, ...
CommandResult handleModeSense(const DriveCore& core, const Exchange& x);  // both units
CommandResult handleCdCommand(DriveCore& core, const Exchange& x);        // MMC of the CD unit
CommandResult handleAtaPassThrough(DriveCore& core, const Exchange& x);   // 0x85, 0xA1/12
CommandResult handleBridgeCommand(DriveCore& core, const Exchange& x);    // vendor
// The vendor commands of a USB bridge in front of an NVMe drive.
CommandResult handleNvmeBridge(DriveCore& core, const Exchange& x);
// How a USB bridge in front of an NVMe drive shows itself: its USB device
// (ids and texts) and its INQUIRY texts; nullptr for a name that is none.
struct BridgeFace {
    std::string_view name;  // DriveSpec::nvmeBridge
    uint16_t usbVendorId;
    uint16_t usbProductId;
    std::string_view usbManufacturer;
    std::string_view usbProduct;
    std::string_view inquiryVendor;                // 8 characters at most
    std::string_view inquiryProduct;               // 16 at most
    std::array<uint8_t, 2> inquiryVendorSpecific;  // INQUIRY bytes 36-37
};
const BridgeFace* bridgeFace(std::string_view name);
// The bridge command's kind when x is one of the three bridges' commands.
std::optional<std::string_view> classifyNvmeBridge(const Exchange& x);
std::string_view classifyNvme(const uint8_t* command64);
struct NvmeOutcome {
    uint16_t status = 0;  // (SCT << 8) | SC
    uint32_t dw0 = 0;
    size_t transferred = 0;
};
NvmeOutcome handleNvmeAdmin(DriveCore& core, const uint8_t* command64, Direction dir, uint8_t* data,
                            size_t length);
// The 16-byte completion entry of a command: dword 0, the command's identifier
// and the status field in dword 3.
std::array<uint8_t, 16> nvmeCompletion(const uint8_t* command64, const NvmeOutcome& outcome);

// Byte order and hex from the byte library.
using bytes::be16;
using bytes::be32;
using bytes::be64;
using bytes::bytesFromHex;
using bytes::hexOf;
using bytes::le16;
using bytes::le32;
using bytes::le64;
using bytes::putBe16;
using bytes::putBe32;
using bytes::putBe64;
using bytes::putLe16;
using bytes::putLe32;
using bytes::putLe64;

// True when bytes [from, to) of p are all zero.
bool allZero(const uint8_t* p, size_t from, size_t to);

}  // namespace drivesim
