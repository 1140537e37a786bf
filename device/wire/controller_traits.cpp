/*
 * Maps a controller code to its traits by a linear search of a constant table. Codes without a row
 * get a static default object. The table holds one row per named code except kControllerNone, and
 * each row spells out all six traits.
 */
#include "controller_traits.h"

namespace sealcore {

namespace {

using Scramble = InfoScramble;
using Smart = ControllerSmartSet;
// This is the scrambling of 12 of the 17 rows, which is why it gets a short alias.
constexpr Scramble kFlagged = Scramble::TextAndNameWhenFlagged;

// The traits are brace-initialised by position, so each row's values must follow the field order
// of ControllerTraits. Reordering those fields would silently shift the table's columns.
struct Row {
    uint8_t code;
    ControllerTraits traits;
};

// Columns: plain storage commands, scrambled ranges, flash ID read directly,
// download through the exchange, code written by the NVMe command, SMART set.
// A code without a row has the default traits.
constexpr Row kRows[] = {
    {kController1120Sata, {false, kFlagged, false, false, false, Smart::Heskel}},
    {kController1120Tag2, {false, kFlagged, false, false, false, Smart::ByModel}},
    {kControllerHeskelXt, {false, kFlagged, false, false, false, Smart::HeskelXt}},
    {kControllerDl, {false, kFlagged, false, false, false, Smart::Dl}},
    {kController1092, {false, Scramble::TextAndRange176, false, false, false, Smart::ByModel}},
    {kController1120Tag6, {false, kFlagged, false, false, true, Smart::ByModel}},
    {kController9343Tag7, {false, kFlagged, false, false, false, Smart::Maxio}},
    {kController9343Mas0902, {false, kFlagged, false, false, false, Smart::Maxio}},
    {kControllerMaxio9, {false, kFlagged, false, false, false, Smart::Maxio}},
    {kController5216Tag10, {true, Scramble::TextAndName, true, false, false, Smart::ByModel}},
    {kController5216Tag11, {true, Scramble::TextAndName, true, false, false, Smart::ByModel}},
    {kController5216Tag12, {true, Scramble::TextAndName, false, true, false, Smart::ByModel}},
    {kController1202, {false, kFlagged, false, false, false, Smart::ByModel}},
    {kController5220, {true, Scramble::TextAndName, false, false, false, Smart::ByModel}},
    {kController1202Map1602, {false, kFlagged, false, false, false, Smart::ByModel}},
    {kController9343Mas1102, {false, kFlagged, false, false, false, Smart::ByModel}},
    {kControllerBridge2320, {false, kFlagged, false, false, false, Smart::ByModel}},
};

}  // namespace

// The search stops at the first row whose code matches. Both the rows and kDefault have static
// storage, so the returned reference stays valid for the whole run.
const ControllerTraits& TraitsOfController(uint8_t controllerCode) {
    static const ControllerTraits kDefault{};
    for (const Row& row : kRows) {
        if (row.code == controllerCode) return row.traits;
    }
    // Codes such as 0 or 16 end here. kDefault takes the in-class initialisers: no plain commands,
    // flagged scrambling, exchange flash ID and download, and the ByModel SMART set.
    return kDefault;
}

}  // namespace sealcore
