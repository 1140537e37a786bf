#include "device_result.h"

#include <json/writer.h>

std::string StyledJson(const Json::Value& value) {
    // StyledWriter is the writer whose bytes the callers were built against;
    // jsoncpp marks it deprecated in favour of a builder with other spacing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return writer.write(value);
#pragma GCC diagnostic pop
}

std::string ErrorCodeResult(int code) {
    Json::Value root(Json::objectValue);
    root["ErrorCode"] = code;
    return StyledJson(root);
}

std::string NullResult() {
    return StyledJson(Json::Value());
}
