/*
 * Gathers facts about the machine under a root folder into one SystemFacts, drawing on os-release,
 * procfs, sysfs DMI attributes, the ACPI FADT and cpuinfo. readSystemFacts is the entry point and
 * calls the readers here. Each reader yields nullopt or zero on an unreadable file instead of
 * failing, so a missing source only leaves its fields empty. Reading through root lets the same
 * code examine a mounted system tree; the exception is uname, which fills in values only when root
 * is the live root.
 */
#include <sys/utsname.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/system_facts.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read error partway through makes the whole text unusable; an empty file still yields an
    // empty string.
    if (in.bad()) return std::nullopt;
    return text;
}

std::string trimmed(std::string s) {
    const char* blanks = " \t\r\n";
    const size_t first = s.find_first_not_of(blanks);
    // All-blank input gives an empty string.
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// A one-line attribute file of sysfs or procfs, without its line end.
std::optional<std::string> readValue(const fs::path& path) {
    auto text = readText(path);
    if (!text) return std::nullopt;
    return trimmed(*text);
}

// One value of an os-release file: quotes removed, backslash escapes resolved.
std::string unquoted(const std::string& raw) {
    std::string v = trimmed(raw);
    // Unquoted or mismatched values come back trimmed but otherwise as written.
    if (v.size() < 2 || (v.front() != '"' && v.front() != '\'') || v.back() != v.front()) return v;
    const char quote = v.front();
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
        // Inside double quotes a backslash is dropped and the next character kept, so "a\"b"
        // yields a"b. Single quotes keep backslashes, and so does a backslash just before the
        // closing quote.
        if (quote == '"' && v[i] == '\\' && i + 2 < v.size()) ++i;
        out += v[i];
    }
    return out;
}

std::optional<std::string> osReleaseValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The key must start the line and be followed directly by '=', so NAME does not match
        // PRETTY_NAME; the first match wins.
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            return unquoted(line.substr(key.size() + 1));
    }
    return std::nullopt;
}

std::optional<std::string> operatingSystemCaption(const fs::path& root) {
    auto text = readText(root / "etc/os-release");
    if (!text) text = readText(root / "usr/lib/os-release");
    if (!text) return std::nullopt;
    // An empty PRETTY_NAME counts as absent and falls through to NAME plus VERSION.
    if (auto pretty = osReleaseValue(*text, "PRETTY_NAME"); pretty && !pretty->empty())
        return pretty;
    auto name = osReleaseValue(*text, "NAME");
    if (!name) return std::nullopt;
    if (auto version = osReleaseValue(*text, "VERSION"); version && !version->empty())
        return *name + " " + *version;
    return name;
}

OperatingSystemFacts operatingSystem(const fs::path& root) {
    OperatingSystemFacts os;
    os.caption = operatingSystemCaption(root);
    os.version = readValue(root / "proc/sys/kernel/osrelease");
    os.hostName = readValue(root / "proc/sys/kernel/hostname");
    std::error_code ec;
    // uname reports the running kernel, so it only fills gaps when root is the live root; an error
    // from equivalent counts as not equal.
    if ((!os.version || !os.hostName) && fs::equivalent(root, "/", ec)) {
        struct utsname names {};
        if (::uname(&names) == 0) {
            if (!os.version) os.version = names.release;
            if (!os.hostName) os.hostName = names.nodename;
        }
    }
    return os;
}

// The preferred power-management profile of the ACPI FADT is the number the
// platform role is made of; the table is readable by root only.
std::optional<int> acpiProfile(const fs::path& root) {
    auto table = readText(root / "sys/firmware/acpi/tables/FACP");
    // The profile byte sits at offset 45, so shorter tables or ones without the signature give
    // nullopt.
    if (!table || table->size() < 46 || table->compare(0, 4, "FACP") != 0) return std::nullopt;
    return static_cast<unsigned char>((*table)[45]);
}

std::optional<int> number(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    try {
        size_t used = 0;
        int n = std::stoi(*text, &used);
        // Trailing text rejects the value, so "12abc" gives nullopt; so do stoi's exceptions for
        // non-numbers and out-of-range values.
        if (used != text->size()) return std::nullopt;
        return n;
    } catch (...) {
        return std::nullopt;
    }
}

ProcessorFacts processorFacts(const std::string& cpuinfo) {
    ProcessorFacts cpu;
    std::optional<std::string> fallbackName;
    std::optional<int> siblings;
    int entries = 0;
    std::istringstream lines(cpuinfo);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, colon));
        const std::string value = trimmed(line.substr(colon + 1));
        // Each processor line begins one logical processor's block and is counted as a fallback.
        if (key == "processor") ++entries;
        // The first processor's lines describe the package.
        if (key == "model name" && !cpu.name) cpu.name = value;
        if (!fallbackName && (key == "cpu model" || key == "Processor" || key == "cpu"))
            fallbackName = value;
        if (key == "vendor_id" && !cpu.manufacturer) cpu.manufacturer = value;
        if (key == "cpu cores" && !cpu.cores) cpu.cores = number(value);
        if (key == "siblings" && !siblings) siblings = number(value);
    }
    // Names from other architectures' keys serve only when no model name line exists.
    if (!cpu.name) cpu.name = fallbackName;
    // Without the package's count every listed processor is a logical one.
    if (siblings) {
        // Example: two processor blocks each with siblings 8 give 8 logical processors, not 2.
        cpu.logicalProcessors = siblings;
    } else if (entries > 0) {
        cpu.logicalProcessors = entries;
    }
    return cpu;
}

uint64_t totalMemory(const fs::path& root) {
    auto text = readText(root / "proc/meminfo");
    if (!text) return 0;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 9, "MemTotal:") != 0) continue;
        std::istringstream fields(line.substr(9));
        uint64_t kib = 0;
        std::string unit;
        if (!(fields >> kib)) return 0;
        fields >> unit;
        // "MemTotal: 16384 kB" gives 16777216 bytes. A missing unit is read as kB too; any other
        // unit leaves the number as is.
        return unit == "kB" || unit.empty() ? kib * 1024 : kib;
    }
    return 0;
}

}  // namespace

int systemTypeOfChassis(int chassisType) {
    switch (chassisType) {
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 13:
        case 15:
        case 16:
        case 24:
        case 34:
        case 35:
        case 36:
            return 1;  // desktop kinds, all-in-one, mini and stick PCs
        case 8:
        case 9:
        case 10:
        case 11:
        case 14:
        case 31:
        case 32:
            return 2;  // portable, laptop, notebook, handheld, convertible, detachable
        case 30:
            return 8;  // tablet
        case 17:
        case 23:
        case 25:
        case 28:
        case 29:
            return 4;  // server chassis, rack mount, multi-system, blade
        default:
            return 0;
    }
}

std::optional<std::string> managementDate(const std::string& dmiDate) {
    const std::string d = trimmed(dmiDate);
    // Only the fixed MM/DD/YYYY form converts, to YYYYMMDD followed by a zero time and offset;
    // anything else gives nullopt.
    if (d.size() != 10 || d[2] != '/' || d[5] != '/') return std::nullopt;
    for (size_t i : {0, 1, 3, 4, 6, 7, 8, 9}) {
        if (d[i] < '0' || d[i] > '9') return std::nullopt;
    }
    return d.substr(6, 4) + d.substr(0, 2) + d.substr(3, 2) + "000000.000000+000";
}

SystemFacts readSystemFacts(const fs::path& root) {
    SystemFacts facts;
    facts.operatingSystem = operatingSystem(root);

    const fs::path dmi = root / "sys/class/dmi/id";
    std::error_code ec;
    if (fs::is_directory(dmi, ec)) {
        ComputerFacts computer;
        computer.manufacturer = readValue(dmi / "sys_vendor");
        computer.sku = readValue(dmi / "product_sku");
        // The ACPI profile takes precedence; the chassis type is mapped to a system type only when
        // the table can't be read.
        computer.systemType = acpiProfile(root);
        if (!computer.systemType) {
            if (auto chassis = number(readValue(dmi / "chassis_type")))
                computer.systemType = systemTypeOfChassis(*chassis);
        }
        facts.computer = computer;

        BiosFacts bios;
        bios.manufacturer = readValue(dmi / "bios_vendor");
        bios.name = readValue(dmi / "bios_version");
        bios.serialNumber = readValue(dmi / "product_serial");
        if (auto date = readValue(dmi / "bios_date")) {
            auto converted = managementDate(*date);
            // A date in another form is kept as read rather than dropped.
            bios.releaseDate = converted ? *converted : *date;
        }
        // BIOS and board facts are set only when at least one field was read; computer facts are
        // set whenever the DMI folder exists.
        if (bios.manufacturer || bios.name || bios.releaseDate || bios.serialNumber)
            facts.bios = bios;

        BoardFacts board;
        board.manufacturer = readValue(dmi / "board_vendor");
        board.product = readValue(dmi / "board_name");
        board.serialNumber = readValue(dmi / "board_serial");
        if (board.manufacturer || board.product || board.serialNumber) facts.board = board;
    }

    if (auto cpuinfo = readText(root / "proc/cpuinfo"); cpuinfo && !cpuinfo->empty())
        facts.processor = processorFacts(*cpuinfo);
    facts.totalMemoryBytes = totalMemory(root);
    facts.firmware =
        fs::is_directory(root / "sys/firmware/efi", ec) ? FirmwareType::Uefi : FirmwareType::Bios;
    return facts;
}

}  // namespace platform
