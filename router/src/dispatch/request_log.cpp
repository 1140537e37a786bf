#include "request_log.h"

#include <algorithm>
#include <cctype>

#include "base/router_json.h"
#include "requests.h"

namespace requestlog {
namespace {

bool namedLikePassword(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.find("password") != std::string::npos;
}

bool holdsPasswordMember(const Json::Value& value) {
    if (value.isObject()) {
        for (const std::string& name : value.getMemberNames()) {
            if (namedLikePassword(name)) return true;
        }
    }
    if (value.isObject() || value.isArray()) {
        return std::any_of(value.begin(), value.end(), holdsPasswordMember);
    }
    if (!value.isString()) return false;
    // A list the plugin parses itself (autoBackupFiles, addBackupInfo).
    const std::string text = value.asString();
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || (text[first] != '{' && text[first] != '[')) return false;
    const platform::Result<Json::Value> inner = routerjson::parseReply(text);
    // Nested beyond what can be read: nothing says what it holds.
    if (!inner) return inner.status.error != EINVAL;
    return holdsPasswordMember(inner.value);
}

std::string oneLine(const Json::Value& value) {
    std::string line = routerjson::write(value);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

}  // namespace

std::string loggedText(const Json::Value& root) {
    // Read in place and written piece by piece: the line is the compact
    // writer's text of {method, params} (members in byte order), without a
    // copy of the parameters.
    const Json::Value& none = Json::Value::nullSingleton();
    const Json::Value& method = root.isObject() ? root["method"] : none;
    const Json::Value* params =
        root.isObject() && root.isMember("params") ? &root["params"] : nullptr;
    std::string line = "{";
    if (method.isString()) line += "\"method\":" + oneLine(method);
    if (!method.isString() || !requests::knownWithoutSecret(method.asString()) ||
        (params && holdsPasswordMember(*params))) {
        return line + "} (parameters withheld)";
    }
    if (params) line += ",\"params\":" + oneLine(*params);
    return line + "}";
}

std::string loggedName(const QString& method) {
    const std::string quoted = oneLine(Json::Value(method.toStdString()));
    return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : quoted;
}

}  // namespace requestlog
