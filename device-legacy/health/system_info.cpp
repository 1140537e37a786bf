/*
 * Builds the system summary as a JSON tree from system facts read through a replaceable reader.
 * Build reads the facts once and walks a fixed table of groups and sections. For each section,
 * WmiQuery makes a tab-ended value text, which AddSection splits back into rows. Only four class
 * texts are answered from the facts; every other section gets an empty text and so no rows. Every
 * node takes the next number from nextId_, which Build restarts at 1.
 */
#include "health/system_info.h"

#include <map>
#include <string_view>

#include "device/report/device_result.h"
#include "device/wire/fixed_text.h"

namespace glimora {

namespace {

using Object = std::map<std::string, FactValue>;

// A missing optional becomes the empty alternative, which WmiQuery writes as "NA".
FactValue text(const std::optional<std::string>& value) {
    return value ? FactValue(*value) : FactValue();
}

FactValue integer(const std::optional<int>& value) {
    return value ? FactValue(int64_t(*value)) : FactValue();
}

// The first object of a class as the facts describe it; nullopt when the facts
// know no such object. Properties the facts lack are absent (read as "NA").
std::optional<Object> firstObject(const platform::SystemFacts& facts,
                                  const std::string& classText) {
    // Matching is on the exact class text, WHERE clauses included, so the query strings in
    // summaryGroups must equal these. A requested property the object built here lacks, such as
    // the operating system's "OSArchitecture", reads as "NA".
    if (classText == "Win32_OperatingSystem" && facts.operatingSystem) {
        const auto& os = *facts.operatingSystem;
        return Object{{"Caption", text(os.caption)},
                      {"CSName", text(os.hostName)},
                      {"Version", text(os.version)}};
    }
    if (classText == "Win32_Processor" && facts.processor) {
        const auto& cpu = *facts.processor;
        return Object{{"Name", text(cpu.name)},
                      {"Manufacturer", text(cpu.manufacturer)},
                      {"NumberOfCores", integer(cpu.cores)},
                      {"NumberOfLogicalProcessors", integer(cpu.logicalProcessors)}};
    }
    // The query keeps only a BIOS whose serial number is known.
    if (classText == "Win32_BIOS WHERE (SerialNumber IS NOT NULL)" && facts.bios &&
        facts.bios->serialNumber) {
        const auto& bios = *facts.bios;
        return Object{{"Manufacturer", text(bios.manufacturer)}, {"Name", text(bios.name)}};
    }
    if (classText == "Win32_BaseBoard" && facts.board) {
        const auto& board = *facts.board;
        return Object{{"SerialNumber", text(board.serialNumber)},
                      {"Manufacturer", text(board.manufacturer)}};
    }
    // Any other class, or a known class whose facts are missing, has no object.
    return std::nullopt;
}

// One section: its title, the class text looked up in firstObject, and the property names in row
// order.
struct SectionQuery {
    const char* title;
    const char* classText;
    std::vector<std::string> properties;
};

struct GroupQuery {
    const char* title;
    std::vector<SectionQuery> sections;
};

// Built once on first use. The order of groups and sections here is the order of the output and of
// the ids.
const std::vector<GroupQuery>& summaryGroups() {
    static const std::vector<GroupQuery> groups = {
        {"System Summary",
         {{"OperatingSystem",
           "Win32_OperatingSystem",
           {"Caption", "CSName", "Version", "Manufacturer", "PortableOperatingSystem",
            "SystemDirectory", "OSArchitecture"}},
          {"Processor",
           "Win32_Processor",
           {"Description", "Architecture", "Manufacturer", "Name", "Version", "NumberOfCores",
            "L2CacheSize", "L3CacheSize", "NumberOfLogicalProcessors"}}}},
        {"System Device",
         {{"SoundDevice",
           "Win32_SoundDevice",
           {"Name", "DeviceID", "DMABufferSize", "Manufacturer"}},
          {"Win32_NetworkAdapter",
           "Win32_NetworkAdapter WHERE (MACAddress IS NOT NULL) AND (NOT (PNPDeviceID LIKE "
           "'ROOT%'))",
           {"Caption", "Manufacturer", "DHCPServer", "ProductName", "MACAddress"}},
          {"BIOS",
           "Win32_BIOS WHERE (SerialNumber IS NOT NULL)",
           {"Manufacturer", "Name", "BIOSVersion"}},
          {"BaseBoard", "Win32_BaseBoard", {"SerialNumber", "Manufacturer", "Name"}},
          {"PhysicalMemoryArray", "Win32_PhysicalMemoryArray", {"Description", "MaxCapacityEx"}},
          {"DesktopMonitor",
           "Win32_DesktopMonitor",
           {"Description", "MonitorManufacturer", "PixelPerXLogicalInch", "PixelPerYLogicalInch"}},
          {"VideoController",
           "Win32_VideoController",
           {"Description", "AdapterRAM", "InstalledDisplayDrivers", "MaxMemorySupported",
            "VideoProcessor", "VideoModeDescription"}}}},
        {"System Memory",
         {{"IDEController",
           "Win32_IDEController",
           {"Description", "Caption", "Manufacturer", "SystemName", "DriverName"}},
          {"SCSIController",
           "Win32_SCSIController",
           {"Description", "Caption", "Manufacturer", "VideoProcessor", "DriverName"}},
          {"USBController",
           "Win32_USBController",
           {"Description", "Caption", "Manufacturer", "SystemName", "DriverName"}}}},
    };
    return groups;
}

// A value's room, its terminator included.
constexpr size_t kValueBytes = 512;

}  // namespace

// Dispatches on the variant's held type; an empty list gives "", the same as the empty
// alternative.
std::string WmiValueText(const FactValue& value) {
    struct {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(int64_t n) const { return std::to_string(n); }
        std::string operator()(bool b) const { return b ? "YES" : "NO"; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const std::vector<std::string>& list) const {
            return list.empty() ? std::string() : list.front();
        }
    } visitor;
    return std::visit(visitor, value);
}

// The default reader asks the platform; passing another function supplies other facts.
SystemInfo::SystemInfo(FactsReader readFacts) : readFacts_(std::move(readFacts)) {}

// Replaces any earlier facts with a fresh read.
int SystemInfo::WmiConnect() {
    facts_ = readFacts_();
    return 0;
}

bool SystemInfo::WmiQuery(const std::string& classText,
                          const std::vector<std::string>& propertyNames, std::string& out) const {
    out.clear();
    if (!facts_) return false;
    const auto object = firstObject(*facts_, classText);
    if (!object) return false;
    bool any = false;
    for (const std::string& name : propertyNames) {
        const auto found = object->find(name);
        // A property the object lacks and one holding the empty alternative are both written as
        // "NA", and neither counts as read.
        if (found == object->end() || std::holds_alternative<std::monostate>(found->second)) {
            out += "NA";
        } else {
            out += WmiValueText(found->second);
            any = true;
        }
        out += '\t';
    }
    // Example: Processor facts holding only a name, asked for "Description" and "Name", give "NA",
    // a tab, the name, a tab, and true.
    return any;
}

Json::Value SystemInfo::group(const char* title) {
    Json::Value node(Json::objectValue);
    node["title"] = title;
    // Groups share one counter with sections and rows, so ids are unique across the whole tree.
    node["id"] = nextId_++;
    node["children"] = Json::Value(Json::arrayValue);
    return node;
}

Json::Value SystemInfo::AddSection(const std::string& title, const std::string& valueText,
                                   const std::vector<std::string>& propertyNames) {
    Json::Value section(Json::objectValue);
    section["title"] = title;
    section["id"] = nextId_++;
    Json::Value rows(Json::arrayValue);
    // start marks the first character of the next value; each property takes the text up to the
    // next tab.
    size_t start = 0;
    for (const std::string& name : propertyNames) {
        const size_t tab = valueText.find('\t', start);
        // Only values ended by their tab count: a short text has no more rows.
        if (tab == std::string::npos) break;
        Json::Value row(Json::objectValue);
        row["title"] = name;
        row["value"] = sealcore::FixedText(std::string_view(valueText).substr(start, tab - start),
                                           kValueBytes);
        row["id"] = nextId_++;
        rows.append(row);
        start = tab + 1;
    }
    section["content"] = rows;
    return section;
}

std::string SystemInfo::Build() {
    // Restarting at 1 gives the same ids on every call for the same facts. "System Summary" is 1
    // and its "OperatingSystem" section is 2. With operating system facts present, that section's
    // seven rows take 3 to 9 and "Processor" takes 10; without them there are no rows and
    // "Processor" is 3.
    nextId_ = 1;
    facts_.reset();
    WmiConnect();
    Json::Value root(Json::arrayValue);
    for (const GroupQuery& g : summaryGroups()) {
        Json::Value node = group(g.title);
        for (const SectionQuery& s : g.sections) {
            std::string values;
            // The answer of WmiQuery is not needed here: a failed query leaves values empty, and
            // AddSection then makes a section with no rows.
            WmiQuery(s.classText, s.properties, values);
            node["children"].append(AddSection(s.title, values, s.properties));
        }
        root.append(node);
    }
    return sealcore::StyledJson(root);
}

}  // namespace glimora
