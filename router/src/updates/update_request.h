// The update-server exchange of the application update check, apart from its
// transport: the settings it needs, the request's body and path, and what a
// reply means. Pure but for reading the settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/status.h"

namespace updatecheck {

// From the keys settings file (they are agreed with the server; whoever may
// change the host or the CA file could answer in its place).
struct ServerSettings {
    std::string host;
    int port = 443;
    std::string caFile;  // empty: the system's certificate authorities
    std::string appId;
    std::string secret;
    std::string brandPrefix;
};
// Fails (ENOENT) when a check cannot be made; the message then names the
// entries missing or malformed (never a value).
platform::Result<ServerSettings> readServerSettings();
// The product the application check asks about.
std::string applicationProductId();

// The seconds since 1970 as the server takes them: the low 32 bits, signed.
int32_t currentTimestamp(int64_t secondsSinceEpoch);

// The server's index of a user-interface language id; 0 for one it lacks.
int languageIndex(int languageId);

// Compact JSON, members in key order, no trailing line feed.
std::string requestBody(int languageIndex, const std::string& productId,
                        const std::string& version);
std::string requestPath(const std::string& appId, int32_t timestamp);
// What the signature covers: the brand prefix, body, secret and timestamp.
std::string signedText(const ServerSettings& settings, const std::string& body, int32_t timestamp);

// What a reply answers: the styled "data" text, or a failure carrying the
// code the page gets (the router's, or the server's own "error_code") and
// its message. Not JSON, or JSON but no object, or an "error_code" that is no
// integer: 300101 with the body as message. A non-zero "error_code": that
// code and "error_msg". Otherwise an HTTP status outside 2xx: 300112.
platform::Result<std::string> interpretReply(int httpStatus, const std::string& body);

}  // namespace updatecheck
