// The SMART answers of the service object: the status of one attribute, its
// JSON object, and which statuses a getSmartLogInfo mode lists.
#pragma once

#include <json/value.h>

#include "device/smart/smart_attribute_table.h"

namespace sealcore {

// "OK", "warn" or "error".
const char* SmartAttributeStatus(const SmartAttribute& attribute);

// {"ID", "Des", "Threshold", "Curval", "WorstVal", "Rawval", "Status"}.
Json::Value SmartAttributeJson(const SmartAttribute& attribute);

// Mode 0 lists "OK", 1 "warn", 2 "error", 3 all; any other mode none.
inline constexpr int kSmartModeAll = 3;
bool SmartModeLists(int mode, const char* status);

// {"ErrorCode": 0, "data": [...]} of the records with a description that the
// mode lists; no "data" key when none is listed.
Json::Value SmartTableJson(const SmartAttributeTable& table, int mode);

}  // namespace sealcore
