#include "device_result.h"

#include <json/reader.h>
#include <json/writer.h>

#include <exception>
#include <memory>

namespace sealcore {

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

platform::Result<Json::Value> ParseJsonText(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
            return platform::Result<Json::Value>::failure(EINVAL, errors);
    } catch (const std::exception& e) {
        return platform::Result<Json::Value>::failure(EINVAL, e.what());
    }
    return platform::Result<Json::Value>::of(std::move(root));
}

}  // namespace sealcore
