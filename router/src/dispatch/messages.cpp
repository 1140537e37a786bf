/*
 * Builds the JSON texts sent to the page. Each function fills a fresh object and serializes it
 * with routerjson::write, so no state is kept between calls.
 */
#include "messages.h"

#include "base/router_json.h"

namespace routermsg {

double timeUsed(int64_t startMs, int64_t endMs) {
    // Example: a start of 1500 and an end of 3750 give 2250 / 1000 = 2.25, then times 1000 =
    // 2250.0.
    return static_cast<double>(endMs - startMs) / 1000.0 * 1000.0;
}

std::string queryResponse(int code, const std::string& message, double timeUsed,
                          Json::Value datas) {
    Json::Value root(Json::objectValue);
    root["code"] = code;
    root["message"] = message;
    root["timeUsed"] = timeUsed;
    root["datas"] = std::move(datas);
    return routerjson::write(root);
}

std::string progressMessage(const PluginProcessData& data) {
    Json::Value root(Json::objectValue);
    root["code"] = data.code;
    root["type"] = data.type;
    root["message"] = data.message.toStdString();
    Json::Value& datas = root["datas"];
    datas["status"] = data.status;
    datas["time"] = data.time.toStdString();
    datas["percent"] = data.percent;
    datas["total"] = data.total;
    datas["remain"] = data.remain;
    if (!data.extra.isNull()) datas["extra"] = routerjson::fromVariant(data.extra);
    return routerjson::write(root);
}

std::string pluginNotifyMessage(const QString& type, const Json::Value& datas,
                                const QString& time) {
    Json::Value root(Json::objectValue);
    root["code"] = 0;
    root["type"] = type.toStdString();
    root["message"] = "Plugin Notify Message";
    root["time"] = time.toStdString();
    root["timeUsed"] = 0;
    // A null datas, as when the plugin's text did not parse, is sent as "datas": null.
    root["datas"] = datas;
    return routerjson::write(root);
}

std::string deviceNotifyMessage(const DeviceChange& change, const QString& time) {
    Json::Value root(Json::objectValue);
    root["code"] = 0;
    root["type"] = "DeviceChange";
    root["message"] = "Device Notify Message";
    root["time"] = time.toStdString();
    root["timeUsed"] = 0;
    Json::Value& datas = root["datas"];
    datas["status"] = change.flag;
    datas["remove"] = change.deselected ? 1 : 0;
    // Only a removal (flag 0) carries sn and removeIndex; an arrival sends just status and remove.
    if (change.flag == 0) {
        datas["sn"] = change.sn;
        datas["removeIndex"] = change.removeIndex;
    }
    return routerjson::write(root);
}

}  // namespace routermsg
