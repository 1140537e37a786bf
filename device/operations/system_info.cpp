/*
 * Builds the system summary the page lists. summaryValues turns the platform's facts and an
 * optional drive entry into text for each key, using the text helpers below. SummarizeSystem then
 * reads those values back in the fixed key order, split into a computer group and a drive group.
 */
#include "system_info.h"

#include <map>
#include <optional>

#include "device/report/text_format.h"

namespace sealcore {

namespace {

using Field = std::optional<std::string>;

// A property without a value reads "NA", as the management service's reader wrote it.
std::string valueOf(const Field& field) {
    return field ? *field : "NA";
}

// Keys of the summary group in the order the page lists them.
const char* const kSummaryKeys[] = {"Operation_System",
                                    "System_Version",
                                    "System_Name",
                                    "System_Manufacturer",
                                    "System_SKU",
                                    "Processor",
                                    "RAM",
                                    "BIOS_Version_Date",
                                    "BIOS_Version",
                                    "Mainboard_Manufacturer",
                                    "Mainboard",
                                    "Platform_Role"};
// Keys of the drive group, also in listing order.
const char* const kDriveKeys[] = {"Serial_Number", "Manufacturer", "Capacity"};

std::map<std::string, std::string> summaryValues(const platform::SystemFacts& facts,
                                                 const DeviceEntry* drive) {
    std::map<std::string, std::string> v;
    // Every key starts empty, so the at() calls in SummarizeSystem always find it.
    for (const char* key : kSummaryKeys) v[key];
    for (const char* key : kDriveKeys) v[key];

    // A group the system does not have leaves its keys empty.
    if (const auto& os = facts.operatingSystem) {
        v["Operation_System"] = valueOf(os->caption);
        v["System_Version"] = valueOf(os->version);
        v["System_Name"] = valueOf(os->hostName);
    }
    if (const auto& pc = facts.computer) {
        v["System_Manufacturer"] = valueOf(pc->manufacturer);
        v["System_SKU"] = valueOf(pc->sku);
        // A missing system type is passed as "NA", which PlatformRoleText reads as "Server".
        v["Platform_Role"] =
            PlatformRoleText(pc->systemType ? std::to_string(*pc->systemType) : std::string("NA"));
    }
    if (const auto& cpu = facts.processor) v["Processor"] = valueOf(cpu->name);
    if (const auto& bios = facts.bios) {
        std::string text;
        // Each of the three fields is followed by a space, so the text ends with one.
        for (const Field* f : {&bios->manufacturer, &bios->name, &bios->releaseDate})
            text += BiosFieldText(valueOf(*f)) + " ";
        v["BIOS_Version_Date"] = text;
    }
    if (const auto& board = facts.board) {
        v["Mainboard_Manufacturer"] = valueOf(board->manufacturer);
        v["Mainboard"] = valueOf(board->product);
    }
    v["RAM"] = MemoryText(facts.totalMemoryBytes);
    v["BIOS_Version"] = facts.firmware == platform::FirmwareType::Uefi ? "UEFI" : "Legacy";

    if (drive) {
        v["Serial_Number"] = drive->serialNumber;
        v["Manufacturer"] = MakerOfManufacturerText(drive->usbManufacturer);
        v["Capacity"] = CapacityText(drive->sectorCount);
    } else {
        // With no drive, each drive key holds a single space instead of staying empty.
        for (const char* key : kDriveKeys) v[key] = " ";
    }
    return v;
}

}  // namespace

// Any text other than "0" to "3", including "NA", gives "Server"; "0" gives an empty role.
std::string PlatformRoleText(const std::string& systemType) {
    if (systemType == "1") return "Desktop";
    if (systemType == "2") return "NoteBook";
    if (systemType == "3") return "WorkStation";
    if (systemType == "0") return "";
    return "Server";
}

std::string BiosFieldText(const std::string& field) {
    // Text holding both '+' and '.' is cut to its first eight characters and shown as 4/2/2, so
    // "12345678.9+0" gives "1234/56/78"; other text is returned unchanged.
    if (field.find('+') == std::string::npos || field.find('.') == std::string::npos) return field;
    const std::string d = field.substr(0, 8);
    std::string out = d.substr(0, 4);
    if (d.size() > 4) out += "/" + d.substr(4, 2);
    if (d.size() > 6) out += "/" + d.substr(6, 2);
    return out;
}

std::string MemoryText(uint64_t bytes) {
    // Binary gigabytes with one decimal: 17179869184 bytes give "16.0 GB".
    return FormatToString("%.01f GB", double(bytes) / 1024 / 1024 / 1024);
}

std::string CapacityText(uint64_t sectors) {
    // Two decimals: 2097152 sectors give "1.00 GB".
    return FormatToString("%.02f GB", double(sectors) / 2097152);
}

std::string MakerOfManufacturerText(const std::string& usbManufacturer) {
    // Keeps the last space-separated word: "A B C" gives "C", a name without a space is kept
    // whole, and a trailing space leaves an empty text.
    const size_t space = usbManufacturer.rfind(' ');
    return space == std::string::npos ? usbManufacturer : usbManufacturer.substr(space + 1);
}

SystemSummary SummarizeSystem(const platform::SystemFacts& facts, const DeviceEntry* drive) {
    const auto values = summaryValues(facts, drive);
    SystemSummary summary;
    for (const char* key : kSummaryKeys) summary.computer.emplace_back(key, values.at(key));
    for (const char* key : kDriveKeys) summary.drive.emplace_back(key, values.at(key));
    return summary;
}

}  // namespace sealcore
