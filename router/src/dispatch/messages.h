// The texts the router sends to the page: the reply envelope of a query and
// the three pushed messages. Pure; the caller gives the clock's readings.
#pragma once

#include <json/value.h>

#include <QString>
#include <cstdint>
#include <string>

#include "diskleaf/plugin_process_data.h"

namespace routermsg {

inline constexpr const char* kTimeFormat = "yyyy.MM.dd hh:mm:ss.zzz";

// Milliseconds between two steady-clock readings, as the page has always
// received them: divided by 1000 and multiplied again as doubles.
double timeUsed(int64_t startMs, int64_t endMs);

// {"code","datas","message","timeUsed"}.
std::string queryResponse(int code, const std::string& message, double timeUsed, Json::Value datas);

// A progress record; "extra" only when the record carries one.
std::string progressMessage(const PluginProcessData& data);

// A plugin notification; datas is the parsed payload (null when it did not parse).
std::string pluginNotifyMessage(const QString& type, const Json::Value& datas, const QString& time);

// What a drive arrival (flag 1) or removal (flag 0) tells the page.
struct DeviceChange {
    int flag = 0;
    bool deselected = false;  // the removal took the selected drive away
    std::string sn;           // removal: the selected drive's serial number
    int removeIndex = -1;     // removal: the physical number of the drive gone
};
std::string deviceNotifyMessage(const DeviceChange& change, const QString& time);

}  // namespace routermsg
