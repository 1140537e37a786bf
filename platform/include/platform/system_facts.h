// Facts about the computer for the system-information page: operating system,
// maker and model data of the firmware tables, processor, memory and firmware
// type. Values come in the forms the Windows management service gives them
// (a date as "yyyymmddHHMMSS.ffffff+zzz", the platform role as its number), so
// the callers' rules read the same on both systems.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "bytes/export.h"

namespace platform {

// Each group stands for one management class: a group that is absent was not
// found at all; a member that is absent is a property without a value.
struct OperatingSystemFacts {
    std::optional<std::string> caption;  // "Debian GNU/Linux 12 (bookworm)"
    std::optional<std::string> version;  // kernel release
    std::optional<std::string> hostName;
};

struct ComputerFacts {
    std::optional<std::string> manufacturer;
    std::optional<std::string> sku;
    // 0 unspecified, 1 desktop, 2 mobile, 3 workstation, 4 enterprise server,
    // 5 SOHO server, 6 appliance, 7 performance server, 8 slate.
    std::optional<int> systemType;
};

struct ProcessorFacts {
    std::optional<std::string> name;
    std::optional<std::string> manufacturer;  // "GenuineIntel"
    std::optional<int> cores;                 // of one package
    std::optional<int> logicalProcessors;     // of one package
};

struct BiosFacts {
    std::optional<std::string> manufacturer;
    std::optional<std::string> name;
    std::optional<std::string> releaseDate;   // "20230512000000.000000+000" when the date reads
    std::optional<std::string> serialNumber;  // the system's serial (readable by root only)
};

struct BoardFacts {
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serialNumber;  // readable by root only
};

enum class FirmwareType { Bios, Uefi };

struct SystemFacts {
    std::optional<OperatingSystemFacts> operatingSystem;
    std::optional<ComputerFacts> computer;
    std::optional<ProcessorFacts> processor;
    std::optional<BiosFacts> bios;
    std::optional<BoardFacts> board;
    uint64_t totalMemoryBytes = 0;
    FirmwareType firmware = FirmwareType::Bios;
};

// Reads the facts of the system whose root folder is root: /etc/os-release,
// /proc, /sys/class/dmi/id, /sys/firmware. Host name and kernel release fall
// back to uname() for the running system. Never fails: what cannot be read is
// left out.
OUR_PLATFORM_API SystemFacts readSystemFacts(const std::filesystem::path& root = "/");

// The platform role number of an SMBIOS chassis type (used where the ACPI
// table that states the role cannot be read).
OUR_PLATFORM_API int systemTypeOfChassis(int chassisType);

// "mm/dd/yyyy" (the firmware tables' form) as "yyyymmdd000000.000000+000";
// nullopt for any other text.
OUR_PLATFORM_API std::optional<std::string> managementDate(const std::string& dmiDate);

}  // namespace platform
