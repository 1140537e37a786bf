// What a simulated drive is made of when it is created: its identity and
// its starting state. Defaults give a realistic unprotected 1 TB drive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drivesim/tea.h"

namespace drivesim {

struct SmartAttribute {
    uint8_t id = 0;
    uint16_t flags = 0;
    uint8_t current = 100;
    uint8_t worst = 100;
    uint64_t raw = 0;  // 48 bits on the wire
    uint8_t threshold = 0;
};

// The SMI attribute list of a healthy, lightly used drive:
// 98 % life left, 38 degrees, about 1300 power-on hours.
std::vector<SmartAttribute> defaultSmartAttributes();

inline constexpr uint16_t kVendorId = 0x21C4;
inline constexpr uint16_t kProductFirstEdition = 0x00C0;
inline constexpr uint16_t kProductSecondEdition = 0x00C1;
inline constexpr uint64_t kOneTerabyte = 1000204886016ull;  // 1953525168 sectors

// A vendor controller inside a SATA or NVMe drive of the brand, as the older
// device library's controller families talk to it: firmware information that
// begins with a family tag, the authorisation that unlocks the vendor
// commands (0xFC/0xFD with sub-codes, the tagged exchange, the vendor NVMe
// opcodes) and the standard firmware download of its bus. The family names
// one personality file under src/controllers/ ("generic" answers them all).
struct ControllerSpec {
    std::string family;  // empty: no vendor controller
    // The family tag the firmware information begins with: "1" (SATA), "2",
    // "5", "6", "10", "11", "12", "5220", "1202A", "1202B", "1202C" (NVMe); "7", "8",
    // "9", "17" (SATA, the 9343 family).
    std::string tag = "2";
    // The tag's text and the authorisation key text (16 characters, blank
    // padded); unset: the keys settings file ("FamilyTag<tag>",
    // "VendorAuthKey<n>"), as the host library reads them.
    std::optional<std::string> tagText;
    std::optional<std::string> authKeyText;
    // Byte 156: the information's text ranges go TEA-enciphered. Tags 5, 10,
    // 11, 12 and 5220 always encipher them.
    bool scrambled = false;
    std::string firmwareName = "SIMFW-01";  // information bytes 400-431
    std::string flashId = "2CC30832E600";   // 6 bytes as hex, per flash chip
    uint8_t flashChips = 4;
    // Standard firmware download: ATA DOWNLOAD MICROCODE (IDENTIFY words 83,
    // 86, 119, 120; 235 = most blocks per command, 0 = not reported) or NVMe
    // Firmware Image Download / Commit (OACS bit 2, FRMW).
    bool downloadSupported = true;
    uint16_t downloadBlocksMax = 64;
    uint8_t firmwareSlots = 2;
    bool firstSlotReadOnly = false;
    bool activateWithoutReset = true;
    // The 9343 parts' loader program (recovery): the status byte it reports
    // of the source (0 good, 17 flash, 18 capacity, 19 code mismatch), and a
    // mapping table it marks as possibly incomplete.
    uint8_t sourceStatus = 0;
    bool mapIncomplete = false;
};

// The ATA security feature set of a SATA disk (IDENTIFY words 89, 90, 128):
// SET PASSWORD, ERASE PREPARE, ERASE UNIT, DISABLE PASSWORD. Off by default.
struct AtaSecuritySpec {
    bool supported = false;
    bool enhancedEraseSupported = false;
    bool frozen = false;
    uint16_t normalEraseTime = 0;    // word 89 as reported
    uint16_t enhancedEraseTime = 0;  // word 90 as reported
};

struct DriveSpec {
    // Identity (IDENTIFY DEVICE texts; the acceptance test wants the prefixes
    // "KRE"/"KRH" and "KRV").
    std::string serial;  // empty: "KRE" + digits derived from the name
    std::string model = "Belkara Veltro Portable SSD";
    std::string firmwareVersion = "KRV10B07";  // 8 characters; first 5 = customer code
    uint64_t capacityBytes = kOneTerabyte;     // multiple of 512
    uint64_t cdromBytes = 256ull << 20;        // CD-ROM area, multiple of 2048

    // USB side.
    uint16_t vendorId = kVendorId;
    uint16_t productId = kProductFirstEdition;
    uint16_t bcdUsb = 0x0320;
    char linkGeneration = '1';  // bridge information byte 436: '0' Gen1, '1' Gen2x1, '2' Gen2x2
    std::string usbManufacturer = "Belkara";
    std::string usbProduct;  // empty: by product id

    // Bridge.
    std::string bridgeText = "SM2320-CFWXX";  // information bytes 0-11
    std::string bridgeVersion = "V2.04.03";   // information bytes 13-20
    bool bridgeDeciphers = true;              // information byte 511 = 'Z'
    // Per-drive proof constants; unset: the keys settings file decides.
    std::optional<TeaKey> bridgeTextKey;
    std::optional<TeaKey> secureChannelMask;

    // Starting state.
    std::optional<std::string> password;  // set: protected, and locked while attached
    std::string deviceName;               // the name the bridge holds (UTF-8, <= 16 UTF-16 units)
    std::string label = "Belkara";        // volume label of the file system
    std::string fileSystem = "exfat";     // empty: the data area holds no file system
    bool attached = true;
    // Where it sits: behind USB (the product), or inside the computer on SATA
    // or NVMe: a disk of another kind that the suite must pass over, or, with
    // a controller, a drive of the older library's controller families.
    bool sata = false;
    bool nvme = false;
    // An NVMe drive (nvme set) in a USB enclosure: the USB bridge that carries
    // its admin commands in vendor SCSI commands: "jmicron" (12-byte 0xA1
    // around a 512-byte "NVME" block), "ea" (16-byte 0xEA/0xEB) or "realtek"
    // (16-byte 0xE4/0xE5). Empty: the drive sits on NVMe inside the computer.
    std::string nvmeBridge;
    ControllerSpec controller;
    // The disk holds the running system (its volume is a system volume).
    bool systemDisk = false;
    // The kernel marks the data disk as a removable medium.
    bool removableMedium = false;
    bool smartEnabled = true;
    AtaSecuritySpec security;
    std::vector<SmartAttribute> smart = defaultSmartAttributes();
};

}  // namespace drivesim
