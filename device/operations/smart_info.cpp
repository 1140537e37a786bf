// getSmartInfo and getSmartLogInfo: SMART of the selected drive as JSON.
#include <cstring>

#include "device_errors.h"
#include "device_result.h"
#include "device_utils.h"
#include "disk_magican.h"
#include "smart_report.h"

namespace {
constexpr int kModeAll = 3;
}  // namespace

const char* SmartAttributeStatus(const SmartAttribute& a) {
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
        case kModeAll:
            return true;
        default:
            return false;
    }
}

Json::Value SmartTableJson(const SmartAttributeTable& table, int mode) {
    Json::Value root(Json::objectValue);
    root["ErrorCode"] = kDeviceOk;
    for (const SmartAttribute& a : table.records) {
        if (a.description.empty()) continue;
        if (!SmartModeLists(mode, SmartAttributeStatus(a))) continue;
        root["data"].append(SmartAttributeJson(a));
    }
    return root;
}

std::string DiskMagican::getSmartInfo(int languageId) {
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);
    BusyGuard busy(*this);
    auto table = std::make_shared<SmartAttributeTable>();
    if (!table->Load(*entry, languageId)) return ErrorCodeResult(kHealthReadFailed);
    const std::string answer = StyledJson(SmartTableJson(*table, kModeAll));
    entry->setHealth(std::move(table));
    return answer;
}

std::string DiskMagican::getSmartLogInfo(int mode, int languageId) {
    if (!selectedEntry()) return ErrorCodeResult(kNoDriveSelected);
    TableLock lock(tableMutex_, table_wait::kSmartLog);
    auto entry = selectedEntry();
    if (!entry) return ErrorCodeResult(kNoDriveSelected);

    std::shared_ptr<SmartAttributeTable> table = entry->health();
    if (!table) {
        getSmartInfo(languageId);  // stores the table it reads; its text is not wanted
        table = entry->health();
        if (!table) return ErrorCodeResult(kHealthReadFailed);
    } else {
        // Reloaded as a new object that takes the stored one's place, so a
        // reader still holding the stored table never sees it change.
        auto reloaded = std::make_shared<SmartAttributeTable>(*table);
        const bool ok = reloaded->Load(*entry, languageId);
        entry->setHealth(reloaded);
        if (!ok) return ErrorCodeResult(kHealthReadFailed);
        table = std::move(reloaded);
    }
    return StyledJson(SmartTableJson(*table, mode));
}
