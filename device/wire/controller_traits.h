// The controller codes a drive-table entry and its DriveHandle carry, and
// what the drives of each can do: the one place that says which code takes
// which command form, scrambling or attribute set. Pure.
#pragma once

#include <cstdint>

namespace sealcore {

// Which controller (and so which family object) serves a drive. The families
// of the older library set them when they accept a drive; the device library
// gives each of its bridge drives 30.
enum ControllerCode : uint8_t {
    kControllerNone = 0,
    kController1120Sata = 1,      // 1120 family, SATA drives (family tag 1)
    kController1120Tag2 = 2,      // 1120 family, NVMe drives of family tag 2
    kControllerHeskelXt = 3,      // set by no family here; its attribute set only
    kControllerDl = 4,            // likewise
    kController1092 = 5,          // 1092 family
    kController1120Tag6 = 6,      // 1120 family, NVMe drives of family tag 6
    kController9343Tag7 = 7,      // 9343 family, parts of family tag 7
    kController9343Mas0902 = 8,   // 9343 family, "MAS0902"
    kControllerMaxio9 = 9,        // 9343 family parts of tag 9, and the 1202 family's "MAP1102"
    kController5216Tag10 = 10,    // 5216 family, family tag 10
    kController5216Tag11 = 11,    // 5216 family, family tag 11
    kController5216Tag12 = 12,    // 5216 family, family tag 12
    kController1202 = 13,         // 1202 family, its other controllers
    kController5220 = 14,         // 5220 family
    kController1202Map1602 = 15,  // 1202 family, "MAP1602"
    kController9343Mas1102 = 17,  // 9343 family, "MAS1102"
    kControllerBridge2320 = 30,   // the device library's bridge drives
};

// The ranges of the 512-byte firmware information that the controller
// enciphers under the block's own key (bytes 128-143).
enum class InfoScramble : uint8_t {
    TextAndNameWhenFlagged,  // bytes 0-63 and 400-431, only when byte 156 is set
    TextAndName,             // bytes 0-63 and 400-431
    TextAndRange176,         // bytes 0-63 and 176-207
};

// The SMART attribute set that an accepted drive of the controller speaks;
// ByModel leaves the choice to the model and the attributes.
enum class ControllerSmartSet : uint8_t { ByModel, Heskel, HeskelXt, Dl, Maxio };

struct ControllerTraits {
    // Route 2 sends its admin commands in the storage stack's plain form
    // (its own 10 s and three attempts) instead of the timed one.
    bool plainStorageCommands = false;
    InfoScramble infoScramble = InfoScramble::TextAndNameWhenFlagged;
    // The flash ID comes by its own vendor read (0xFC/0xB1), not the exchange.
    bool readsFlashIdDirectly = false;
    // Firmware goes in through the tagged exchange (WriteCode) and is judged
    // by the update status afterwards, not by vendor download commands.
    bool downloadsThroughExchange = false;
    // Code is written with the vendor NVMe code write (WriteCodeNvme), the
    // recovery firmware too, not through the exchange.
    bool writesCodeByNvmeCommand = false;
    ControllerSmartSet smartSet = ControllerSmartSet::ByModel;
};

// The traits of a controller code; a code no controller has gets the default
// row (nothing special).
const ControllerTraits& TraitsOfController(uint8_t controllerCode);

}  // namespace sealcore
