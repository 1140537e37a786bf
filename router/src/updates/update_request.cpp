/*
 * Builds one update-server exchange apart from its transport and signing. readServerSettings
 * gathers and checks the keys. requestBody, requestPath and signedText turn the settings, product,
 * version and timestamp into the request. interpretReply maps the server's answer to the page's
 * code and data. Only readServerSettings and applicationProductId read outside state (the keys
 * file); the rest depend on their arguments alone.
 */
#include "update_request.h"

#include <json/value.h>

#include <cctype>

#include "base/router_codes.h"
#include "base/router_json.h"
#include "platform/keys.h"

namespace updatecheck {
namespace {

// The application id goes into the query as it stands.
bool queryTextOk(const std::string& text) {
    // Accepts only the characters RFC 3986 leaves unreserved, so the id needs no percent-encoding
    // in the query; "a&b=c" fails at the '&'.
    for (unsigned char c : text) {
        if (!std::isalnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
    }
    return !text.empty();
}

std::optional<int> portOf(const std::string& text) {
    // Five characters at most keeps std::stoi far from int overflow; leading zeros pass, so
    // "00443" becomes 443.
    if (text.empty() || text.size() > 5) return std::nullopt;
    for (unsigned char c : text) {
        if (!std::isdigit(c)) return std::nullopt;
    }
    const int port = std::stoi(text);
    // The range check follows parsing: "70000" is five digits but lies above 65535.
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

std::string textOf(const Json::Value& value) {
    // error_msg may be any JSON type: a string as it stands, null as empty text, anything else as
    // its JSON text without the writer's trailing line feeds.
    if (value.isString()) return value.asString();
    if (value.isNull()) return {};
    std::string text = routerjson::write(value);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

platform::Result<ServerSettings> readServerSettings() {
    namespace keys = platform::keys;
    ServerSettings settings;
    std::string missing;
    // need stores a present entry's value, or else appends the entry's name comma-separated, so
    // one failure names every gap at once.
    auto need = [&](std::string_view name, std::string& out) {
        if (auto value = keys::text(name)) {
            out = *value;
        } else {
            missing += std::string(missing.empty() ? "" : ", ") + std::string(name);
        }
    };
    need(keys::kUpdateServerHost, settings.host);
    need(keys::kUpdateSignSecret, settings.secret);
    need(keys::kUpdateAppId, settings.appId);
    need(keys::kUpdateBrandPrefix, settings.brandPrefix);
    std::string port;
    need(keys::kUpdateServerPort, port);
    settings.caFile = keys::text(keys::kUpdateServerCaFile).value_or("");
    // A malformed id or port is reported alongside the missing ones, by name only; the id check
    // runs only when an id was read, so an absent id is named once.
    if (!settings.appId.empty() && !queryTextOk(settings.appId)) {
        missing += std::string(missing.empty() ? "" : ", ") + std::string(keys::kUpdateAppId);
    }
    // Empty when the entry was absent (need already named it); settings.port then keeps 443.
    if (!port.empty()) {
        if (auto number = portOf(port)) {
            settings.port = *number;
        } else {
            missing +=
                std::string(missing.empty() ? "" : ", ") + std::string(keys::kUpdateServerPort);
        }
    }
    if (!missing.empty()) return platform::Result<ServerSettings>::failure(ENOENT, missing);
    return platform::Result<ServerSettings>::of(std::move(settings));
}

std::string applicationProductId() {
    return platform::keys::text(platform::keys::kUpdateProductId).value_or("");
}

int32_t currentTimestamp(int64_t secondsSinceEpoch) {
    // Keeps the low 32 bits and reads them as signed: 2147483648 seconds becomes -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(secondsSinceEpoch));
}

int languageIndex(int languageId) {
    switch (languageId) {
        case 2052:
            return 1;
        case 1033:
            return 2;
        case 1028:
            return 3;
        default:
            return 0;
    }
}

std::string requestBody(int languageIndex, const std::string& productId,
                        const std::string& version) {
    Json::Value body;
    body["language"] = languageIndex;
    body["mac"] = "00:00:00:00:00:00";
    body["productId"] = productId;
    body["version"] = version;
    body["versionFlag"] = 0;
    std::string text = routerjson::write(body);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string requestPath(const std::string& appId, int32_t timestamp) {
    // appId goes in unescaped, as queryTextOk allows; a negative timestamp keeps its minus sign.
    return "/fixer/v1/ota/latestVersion?appId=" + appId + "&timestamp=" + std::to_string(timestamp);
}

std::string signedText(const ServerSettings& settings, const std::string& body, int32_t timestamp) {
    // Plain concatenation without separators, ending in the decimal timestamp.
    return settings.brandPrefix + body + settings.secret + std::to_string(timestamp);
}

platform::Result<std::string> interpretReply(int httpStatus, const std::string& body) {
    using Answer = platform::Result<std::string>;
    const platform::Result<Json::Value> parsed = routerjson::parseReply(body);
    // The parse and object checks come before the status, so a non-JSON body gives 300101 even
    // with a 404.
    if (!parsed || !parsed.value.isObject()) return Answer::failure(routercode::kParseJson, body);
    const Json::Value& reply = parsed.value;  // reads add no members
    const Json::Value& errorCode = reply["error_code"];
    // A missing error_code is null, and asInt on null gives 0, so it passes as success.
    if (!errorCode.isNull() && !errorCode.isInt())
        return Answer::failure(routercode::kParseJson, body);
    // The server's own code wins over the HTTP status: a 503 with error_code 50001 yields 50001.
    if (errorCode.asInt() != 0)
        return Answer::failure(errorCode.asInt(), textOf(reply["error_msg"]));
    if (httpStatus < 200 || httpStatus > 299)
        return Answer::failure(routercode::kNetwork, "Network Is Error");
    // A missing data member is null and styles as "null".
    return Answer::of(reply["data"].toStyledString());
}

}  // namespace updatecheck
