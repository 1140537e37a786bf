// One HTTPS POST to the update server; the server's certificate is always
// verified (system authorities, or the CA file the settings name).
#pragma once

#include <optional>
#include <string>

#include "hubwell/router_services.h"

namespace updatecheck {

struct Endpoint {
    std::string host;
    int port = 443;
    std::string caFile;
    RouterServices::UpdateTimeouts timeouts;
};

struct HttpReply {
    int status = 0;
    std::string body;
};

// Sends body with the headers "Content-Type: application/json" and
// "X-API-SIGN: <signature>". nullopt when no response came: connection,
// TLS, certificate, time-out or transfer failure.
std::optional<HttpReply> post(const Endpoint& endpoint, const std::string& pathAndQuery,
                              const std::string& signature, const std::string& body);

}  // namespace updatecheck
