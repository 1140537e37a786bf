// One HTTPS POST to the update server; the server's certificate is always
// verified (system authorities, or the CA file the settings name).
#pragma once

#include <cstddef>
#include <string>

#include "hubwell/router_services.h"
#include "platform/status.h"

namespace updatecheck {

struct Endpoint {
    std::string host;
    int port = 443;
    std::string caFile;
    RouterServices::UpdateTimeouts timeouts;
};

// The largest reply body taken; the server's answer is a few hundred bytes.
inline constexpr size_t kMaxReplyBytes = 64 * 1024;

struct HttpReply {
    int status = 0;
    std::string body;
};

// Sends body with the headers "Content-Type: application/json" and
// "X-API-SIGN: <signature>", within the endpoint's time-outs; a reply body
// longer than kMaxReplyBytes is not taken. Fails when no whole reply came:
// a connection, TLS, certificate, time-out or transfer failure (EIO, no
// text), or a reply cut off at one of the bounds (EMSGSIZE or ETIMEDOUT,
// with which one).
platform::Result<HttpReply> post(const Endpoint& endpoint, const std::string& pathAndQuery,
                                 const std::string& signature, const std::string& body);

}  // namespace updatecheck
