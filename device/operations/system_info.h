// The system-information answer: the computer as the system facts provider
// describes it and the selected drive as its table entry records it.
#pragma once

#include <json/value.h>

#include <string>

#include "device_table.h"
#include "platform/system_facts.h"

// The three-object array the page shows; drive null when none is selected.
Json::Value SystemInfoTree(const platform::SystemFacts& facts, const DeviceEntry* drive);

// The field rules, one value each.
std::string PlatformRoleText(const std::string& systemType);  // "1" -> "Desktop", ...
std::string BiosFieldText(const std::string& field);          // a management date as y/m/d
std::string MemoryText(uint64_t bytes);                       // "16.0 GB"
std::string CapacityText(uint64_t sectors);                   // "476.94 GB"
std::string MakerOfManufacturerText(const std::string& usbManufacturer);
