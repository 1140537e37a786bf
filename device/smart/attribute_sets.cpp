// Which attribute set a drive speaks: the recognition tests, the choice, and
// the descriptions read from the set's section of the description file.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "bytes/ini_text.h"
#include "device/report/text_format.h"
#include "device/transport/command_route.h"
#include "device/wire/controller_traits.h"
#include "platform/profile.h"
#include "smart_attribute_table.h"

namespace sealcore {

namespace {

// Default text for an attribute that the chosen set's section lacks. The Heskel family, DL, Maxio
// and SMI sets use an empty string instead.
constexpr const char* kVendorSpecific = "Vendor Specific";

// Each entry holds the section name, the set number, whether choosing it forces the SSD flag,
// whether it forces the no-threshold flag, and the default description. Sets are found by exact
// section name, so the order of this table never decides which set is chosen; only the test order
// in ChooseAttributeSet does. Several entries share a number (20, 4, 0), so the section name is
// the only field that tells them apart.
const SmartAttributeSet kSets[] = {
    {"SmartNVMe", 19, true, false, kVendorSpecific},
    {"SmartHeskel", 20, true, false, ""},
    {"SmartHeskelITS", 20, true, false, ""},
    {"SmartHeskelXT", 23, true, false, ""},
    {"SmartDL", 24, true, false, ""},
    {"SmartMaxio", 25, true, false, ""},
    {"SmartSMI", 21, true, false, ""},
    {"SmartPhison", 22, true, false, kVendorSpecific},
    {"SmartMtron", 2, true, false, kVendorSpecific},
    {"SmartJMicron60x", 4, true, true, kVendorSpecific},
    {"SmartJMicron61x", 4, true, false, kVendorSpecific},
    {"SmartIndlinx", 3, true, true, kVendorSpecific},
    {"SmartIntel", 5, false, false, kVendorSpecific},
    {"SmartSamsung", 6, true, false, kVendorSpecific},
    {"SmartMicronMU02", 18, true, false, kVendorSpecific},
    {"SmartMicron", 8, true, false, kVendorSpecific},
    {"SmartSandForce", 7, true, false, kVendorSpecific},
    {"SmartOcz", 9, true, false, kVendorSpecific},
    {"SmartOczVector", 14, true, false, kVendorSpecific},
    {"SmartPlextor", 12, true, false, kVendorSpecific},
    {"SmartSanDiskGb", 13, true, false, kVendorSpecific},
    {"SmartKingston", 17, true, false, kVendorSpecific},
    {"SmartToshiba", 15, false, false, kVendorSpecific},
    {"SmartCorsair", 16, true, false, kVendorSpecific},
    {"SmartSsd", 0, false, false, kVendorSpecific},
    {"Smart", 0, false, false, kVendorSpecific},
};

// Precondition: the name must be one of kSets' section names, spelled exactly. The lookup result
// is dereferenced without a check, so renaming an entry in kSets means changing the matching
// literal in ChooseAttributeSet too.
const SmartAttributeSet& set(const char* section) {
    return *FindSmartAttributeSet(section);
}

std::string upper(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char keeps bytes above 0x7F, as in UTF-8 model strings, inside
    // std::toupper's defined range.
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool beginsWith(std::string_view text, std::string_view word) {
    // substr clamps to the text's length, so a word longer than the text compares unequal. An
    // empty word matches any text.
    return text.substr(0, word.size()) == word;
}

bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

// The "upper" tests: the model upper-cased, the word compared without case.
bool beginsWithNoCase(std::string_view model, std::string_view word) {
    return beginsWith(upper(model), upper(word));
}

bool containsNoCase(std::string_view model, std::string_view word) {
    return contains(upper(model), upper(word));
}

// The first word that matches ends the loop. With noCase set, "Crucial_CT256" matches "CRUCIAL";
// without it, it would not.
bool beginsWithAny(std::string_view model, std::initializer_list<std::string_view> words,
                   bool noCase) {
    for (std::string_view w : words) {
        if (noCase ? beginsWithNoCase(model, w) : beginsWith(model, w)) return true;
    }
    return false;
}

// At most kMaxDescriptionChars UTF-8 characters, cut at a character boundary.
std::string capDescription(std::string text) {
    // Only lead bytes are counted, because continuation bytes (10xxxxxx) are skipped. The cut
    // therefore lands at the start of the first character past the limit.
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // For 130 ASCII bytes, the 128th lead byte is found at i = 127, leaving 127 bytes. A text
        // of exactly 127 characters never reaches this branch and is returned whole.
        if (chars == SmartAttributeTable::kMaxDescriptionChars) {
            text.resize(i);
            break;
        }
        ++chars;
    }
    return text;
}

}  // namespace

// This is a linear, case-sensitive strcmp over every entry; the first equal name wins.
const SmartAttributeSet* FindSmartAttributeSet(const char* section) {
    for (const SmartAttributeSet& s : kSets) {
        if (std::strcmp(s.section, section) == 0) return &s;
    }
    return nullptr;
}

// Ids are compared by position, and records past the list's length are ignored. Records {1, 9, 12,
// 184, 195, 196, 197} satisfy {1, 9, 12, 184, 195, 196}. A table with fewer records than ids never
// matches, and an empty one never does.
bool SmartAttributeTable::beginsWithIds(std::initializer_list<uint8_t> ids) const {
    if (records.size() < ids.size()) return false;
    size_t i = 0;
    for (uint8_t id : ids) {
        if (records[i++].id != id) return false;
    }
    return true;
}

// All these tests are case-sensitive: "SSD" must be upper case and "Solid" capitalised.
// ChooseAttributeSet stores the result in ssdFlag before any other test, so IsSamsung and the ST,
// WDC, Toshiba and fallback branches see it.
bool SmartAttributeTable::IsGeneralSsd() const {
    const std::string& m = drive.model;
    return beginsWithAny(m, {"OCZ", "SPCC", "PATRIOT", "PHOTOFAST", "STT_FTM", "Super Talent"},
                         false) ||
           contains(m, "Solid") || contains(m, "SSD") || contains(m, "SiliconHardDisk");
}

bool SmartAttributeTable::IsMtron() const {
    // A table holding only attribute 187 is enough, whatever the model.
    return (records.size() == 1 && records[0].id == 187) || beginsWith(drive.model, "MTRON");
}

bool SmartAttributeTable::IsJMicron60x() const {
    return beginsWithIds({12, 9, 194, 229, 232, 233});
}

bool SmartAttributeTable::IsJMicron61x() const {
    return beginsWithIds({1, 2, 3, 5, 7, 8, 9, 10, 12, 168, 175, 192, 194});
}

bool SmartAttributeTable::IsIndlinx() const {
    return beginsWithIds({1, 9, 12, 184, 195, 196});
}

bool SmartAttributeTable::IsIntel() const {
    return beginsWithIds({3, 4, 5, 9, 12, 192, 232, 233}) ||
           beginsWithIds({3, 4, 5, 9, 12, 192, 225}) ||
           beginsWithIds({3, 4, 5, 9, 12, 170, 171, 172}) || containsNoCase(drive.model, "INTEL");
}

// The id patterns decide regardless of ssdFlag. The model-name tests count only when ssdFlag is
// already set, so "SAMSUNG HD103SJ" without "SSD" in its name is not matched by name.
bool SmartAttributeTable::IsSamsung() const {
    return beginsWithIds({5, 9, 12, 170, 171, 172, 173, 174, 178, 180}) ||
           beginsWithIds({9, 12, 178, 179, 180}) ||
           beginsWithIds({9, 12, 177, 178, 179, 180, 183}) ||
           beginsWithIds({9, 12, 175, 176, 177, 178, 179, 180}) ||
           beginsWithIds({5, 9, 12, 177, 179, 181, 182}) ||
           (ssdFlag &&
            (containsNoCase(drive.model, "SAMSUNG") || containsNoCase(drive.model, "MZ-")));
}

bool SmartAttributeTable::IsMicronMU02() const {
    return beginsWithIds({1, 5, 9, 12, 160, 161, 163, 164, 165, 166, 167}) ||
           beginsWithIds({1, 5, 9, 12, 160, 161, 163, 148, 149, 150, 151});
}

// The prefixes are compared without case, so "m4-CT128" matches "M4-".
bool SmartAttributeTable::IsMicron() const {
    return beginsWithIds({1, 5, 9, 12, 170, 171, 172, 173, 174, 181, 183}) ||
           beginsWithAny(
               drive.model,
               {"P600", "C600", "M6-", "M600", "P500", "C500", "M5-", "M500", "P400", "C400", "M4-",
                "M400", "P300", "C300", "M3-", "M300", "CRUCIAL", "MICRON"},
               true);
}

bool SmartAttributeTable::IsSandForce() const {
    return beginsWithIds({1, 5, 9, 12, 13, 100, 170}) || beginsWithIds({1, 5, 9, 12, 171, 172}) ||
           beginsWithIds({1, 2, 3, 5, 7, 8, 9, 10, 12, 167, 168, 169, 170, 173, 175, 177}) ||
           containsNoCase(drive.model, "SandForce");
}

// An "OCZ" model that fails both inner tests falls through to IsOczVector, which accepts any "OCZ"
// prefix. IsOcz is tried first.
bool SmartAttributeTable::IsOcz() const {
    return beginsWithNoCase(drive.model, "OCZ") && (beginsWithNoCase(drive.model, "OCZ-TRION") ||
                                                    beginsWithIds({1, 3, 4, 5, 9, 12, 232, 233}));
}

bool SmartAttributeTable::IsOczVector() const {
    return beginsWithAny(drive.model, {"OCZ", "PANASONIC RP-SSB"}, true) ||
           beginsWithIds({5, 9, 12, 171, 174, 195, 196, 197, 198});
}

bool SmartAttributeTable::IsPlextor() const {
    return beginsWithIds({1, 5, 9, 12, 177, 178, 181, 182}) ||
           beginsWithAny(drive.model, {"PLEXTOR", "CSSD-S6T128NM3PQ", "CSSD-S6T256NM3PQ"}, true);
}

bool SmartAttributeTable::IsSanDisk() const {
    return containsNoCase(drive.model, "SanDisk");
}

// The first pattern is a prefix of IsJMicron61x's pattern. Because that test runs earlier, records
// continuing with 175, 192, 194 choose SmartJMicron61x, and only others reach this test.
bool SmartAttributeTable::IsKingston() const {
    return beginsWithIds({1, 2, 3, 5, 7, 8, 9, 10, 12, 168}) ||
           beginsWithIds({5, 9, 12, 168, 169, 174, 175, 176, 177, 178}) ||
           beginsWithNoCase(drive.model, "KINGSTON");
}

// The first pattern extends IsMicronMU02's first pattern with 148, 149, 150. Because IsSmi runs
// much earlier, such a table chooses SmartSMI.
bool SmartAttributeTable::IsSmi() const {
    return beginsWithIds({1, 5, 9, 12, 160, 161, 163, 164, 165, 166, 167, 148, 149, 150}) ||
           beginsWithIds({1, 5, 9, 12, 148, 149, 150, 151});
}

bool SmartAttributeTable::IsPhison() const {
    return beginsWithIds({1, 9, 12, 168, 170, 173, 192, 194, 218, 231, 241});
}

// ChooseAttributeSet asks this only when the controller's traits name the Maxio set.
bool SmartAttributeTable::IsMaxio() const {
    return beginsWithIds({5, 9, 12, 167, 168, 169, 171, 172, 173, 175, 177});
}

const SmartAttributeSet& SmartAttributeTable::ChooseAttributeSet() {
    // ssdFlag is recomputed from the model, and the no-threshold flag is cleared. A set chosen on
    // an earlier call therefore leaves no flags behind.
    ssdFlag = IsGeneralSsd();
    noThresholdFlag = false;
    const std::string& m = drive.model;

    auto choose = [&]() -> const SmartAttributeSet& {
        // An NVMe route takes precedence over controller traits and every model or id test.
        if (RouteFor(drive.commandPath).carriesNvme()) return set("SmartNVMe");
        // Controller traits count only for a valid entry. ByModel, or an invalid entry, falls
        // through to the tests below.
        if (drive.valid) {
            switch (TraitsOfController(drive.controllerCode).smartSet) {
                case ControllerSmartSet::Heskel:
                    return set(drive.secondFamily ? "SmartHeskelITS" : "SmartHeskel");
                case ControllerSmartSet::HeskelXt:
                    return set("SmartHeskelXT");
                case ControllerSmartSet::Dl:
                    return set("SmartDL");
                case ControllerSmartSet::Maxio:
                    // A Maxio controller whose ids fail IsMaxio is judged as SmartHeskelITS.
                    return set(IsMaxio() ? "SmartMaxio" : "SmartHeskelITS");
                case ControllerSmartSet::ByModel:
                    break;
            }
        }
        if (IsSmi()) return set("SmartSMI");
        if (IsPhison()) return set("SmartPhison");
        // "STT" is excluded so that "STT_FTM" models, which IsGeneralSsd counts as SSDs, go on to
        // the later tests.
        if (beginsWith(m, "ST") && !beginsWith(m, "STT"))
            return set(ssdFlag ? "SmartSsd" : "Smart");
        // The prefix includes a trailing space. An SSD-named WDC model continues to the later
        // tests.
        if (beginsWith(m, "WDC ") && !ssdFlag) return set("Smart");
        if (IsMtron()) return set("SmartMtron");
        if (IsJMicron60x()) return set("SmartJMicron60x");
        if (IsJMicron61x()) return set("SmartJMicron61x");
        if (IsIndlinx()) return set("SmartIndlinx");
        if (IsIntel()) return set("SmartIntel");
        if (IsSamsung()) return set("SmartSamsung");
        if (IsMicronMU02()) return set("SmartMicronMU02");
        if (IsMicron()) return set("SmartMicron");
        if (IsSandForce()) return set("SmartSandForce");
        if (IsOcz()) return set("SmartOcz");
        if (IsOczVector()) return set("SmartOczVector");
        if (IsPlextor()) return set("SmartPlextor");
        if (IsSanDisk()) return set("SmartSanDiskGb");
        if (IsKingston()) return set("SmartKingston");
        if (beginsWith(m, "TOSHIBA") && ssdFlag) return set("SmartToshiba");
        if (beginsWith(m, "Corsair")) return set("SmartCorsair");
        return set(ssdFlag ? "SmartSsd" : "Smart");
    };

    const SmartAttributeSet& chosen = choose();
    // A chosen set can only turn the flags on, never off.
    if (chosen.ssd) ssdFlag = true;
    if (chosen.noThreshold) noThresholdFlag = true;
    // Without the SSD flag the number is 0, even for a named set. For example, "INTEL X" with no
    // "SSD" in its name chooses SmartIntel (ssd false), so attributeSet stays 0. CheckHealth then
    // applies no life rule, while descriptions still come from section SmartIntel.
    attributeSet = ssdFlag ? chosen.number : 0;
    // section keeps the chosen name even when attributeSet is 0.
    section = chosen.section;
    return chosen;
}

void SmartAttributeTable::SelectAttributeSection() {
    // A fresh SmartDescriptionFile is built from descriptionFile, so its section cache lasts only
    // this call. descriptionFile must already be set, as Load sets it.
    SelectAttributeSection(SmartDescriptionFile(descriptionFile));
}

void SmartAttributeTable::SelectAttributeSection(const SmartDescriptionFile& descriptions) {
    const SmartAttributeSet& chosen = ChooseAttributeSet();
    // The section is read once for all records; each takes its key's first
    // line, as a lookup of its own would.
    const auto& lines = descriptions.section(chosen.section);
    // The fallback is trimmed once and shared by every record missing from the section.
    const std::string_view fallback = bytes::ini::trim(chosen.defaultDescription);
    for (SmartAttribute& a : records) {
        // Keys are two upper-case hex digits: id 5 becomes "05" and id 194 becomes "C2".
        const std::string key = FormatToString("%02X", a.id);
        auto line = std::find_if(lines.begin(), lines.end(),
                                 [&](const auto& e) { return bytes::ini::sameName(e.key, key); });
        // The 127-character cap applies to the file's text and to the fallback alike.
        a.description = capDescription(
            std::string(line != lines.end() ? bytes::ini::unquote(line->value) : fallback));
    }
}

}  // namespace sealcore
