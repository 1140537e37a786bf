// The system information: the computer as the system facts provider
// describes it and the selected drive as its table entry records it, as the
// two lists of key and value the page shows.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "device/table/device_table.h"
#include "platform/system_facts.h"

namespace sealcore {

struct SystemSummary {
    using Items = std::vector<std::pair<std::string, std::string>>;
    Items computer;  // "Operation_System" ... "Platform_Role", in the page's order
    Items drive;     // "Serial_Number", "Manufacturer", "Capacity"
};

// drive null when none is selected (its values are then one space each).
SystemSummary SummarizeSystem(const platform::SystemFacts& facts, const DeviceEntry* drive);

// The field rules, one value each.
std::string PlatformRoleText(const std::string& systemType);  // "1" -> "Desktop", ...
std::string BiosFieldText(const std::string& field);          // a management date as y/m/d
std::string MemoryText(uint64_t bytes);                       // "16.0 GB"
std::string CapacityText(uint64_t sectors);                   // "476.94 GB"
std::string MakerOfManufacturerText(const std::string& usbManufacturer);

class SystemInfoOperation {
  public:
    using FactsReader = std::function<platform::SystemFacts()>;
    explicit SystemInfoOperation(FactsReader readFacts = [] { return platform::readSystemFacts(); })
        : readFacts_(std::move(readFacts)) {}

    SystemSummary Run(const DeviceEntry* drive) const {
        return SummarizeSystem(readFacts_(), drive);
    }

  private:
    FactsReader readFacts_;
};

}  // namespace sealcore
