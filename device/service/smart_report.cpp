/*
 * Turns a SMART attribute table into the answer's JSON. Each attribute is graded OK, warn or error
 * from its id and raw value, and only the grades that the requested mode lists are kept.
 */
#include "smart_report.h"

#include <cstring>

#include "device/report/device_errors.h"
#include "device/report/text_format.h"

namespace sealcore {

const char* SmartAttributeStatus(const SmartAttribute& a) {
    // For id 169 the raw value is graded only when its upper 32 bits are zero: raw 3 is error, raw
    // 7 is warn, and raw 12 or any value with upper bits set is OK.
    const bool high32Clear = (a.raw >> 32) == 0;
    switch (a.id) {
        case 1:
        case 160:
            return a.raw > 0 ? "warn" : "OK";
        case 161:
            return a.raw == 0 ? "error" : "OK";
        case 169:
            if (high32Clear && a.raw < 5) return "error";
            if (high32Clear && a.raw < 10) return "warn";
            return "OK";
        default:
            return "OK";
    }
}

Json::Value SmartAttributeJson(const SmartAttribute& a) {
    Json::Value o(Json::objectValue);
    // Two upper-case hex digits, so id 169 gives "A9".
    o["ID"] = FormatToString("%02X", a.id);
    o["Des"] = a.description;
    o["Threshold"] = Json::Value::UInt(a.threshold);
    o["Curval"] = int(a.current);
    o["WorstVal"] = int(a.worst);
    o["Rawval"] = Json::Value::UInt64(a.raw);
    o["Status"] = SmartAttributeStatus(a);
    return o;
}

bool SmartModeLists(int mode, const char* status) {
    switch (mode) {
        case 0:
            return std::strcmp(status, "OK") == 0;
        case 1:
            return std::strcmp(status, "warn") == 0;
        case 2:
            return std::strcmp(status, "error") == 0;
        case kSmartModeAll:
            return true;
        default:
            return false;
    }
}

Json::Value SmartTableJson(const SmartAttributeTable& table, int mode) {
    Json::Value root(Json::objectValue);
    root["ErrorCode"] = kDeviceOk;
    for (const SmartAttribute& a : table.records) {
        // Records without a description are left out whatever their status.
        if (a.description.empty()) continue;
        if (!SmartModeLists(mode, SmartAttributeStatus(a))) continue;
        root["data"].append(SmartAttributeJson(a));
    }
    return root;
}

}  // namespace sealcore
