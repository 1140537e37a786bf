#include "device_answers.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

bool parse(const std::string& text, Json::Value& root) {
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

}  // namespace

int errorCodeOf(const std::string& result) {
    Json::Value root;
    if (!parse(result, root) || !root.isObject()) return 0;
    const Json::Value& code = root["ErrorCode"];
    if (!code.isNumeric()) return 0;
    return code.isConvertibleTo(Json::intValue) ? code.asInt() : 0;
}

std::optional<int> strictErrorCodeOf(const std::string& result) {
    Json::Value root;
    if (!parse(result, root) || !root.isObject()) return std::nullopt;
    const Json::Value& code = root["ErrorCode"];
    if (!code.isIntegral() || !code.isConvertibleTo(Json::intValue)) return std::nullopt;
    return code.asInt();
}

bool driveListShowsLocked(const std::string& driveList, int physicalNumber) {
    if (physicalNumber == -1 || driveList.empty()) return true;
    Json::Value root;
    if (!parse(driveList, root) || !root.isArray()) return true;
    try {
        for (const Json::Value& drive : root) {
            if (drive["PhysicalNumber"].asInt() != physicalNumber) continue;
            const int lock = drive["IsLock"].asInt();
            if (lock != 1) return false;
            std::printf("Device Lock Status: %d\n", lock);
        }
    } catch (const std::exception&) {
        return true;
    }
    return true;
}
