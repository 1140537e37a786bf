/*
 * Makes one TLS POST carrying the caller's signature header. It returns the status and body of any
 * response that arrives, error statuses included, and leaves judging them to the caller.
 */
#include "update_server_client.h"

#include <httplib.h>

namespace updatecheck {

std::optional<HttpReply> post(const Endpoint& endpoint, const std::string& pathAndQuery,
                              const std::string& signature, const std::string& body) {
    httplib::SSLClient client(endpoint.host, endpoint.port);
    // Without a CA file the client keeps its default authorities; verification is switched on
    // either way.
    if (!endpoint.caFile.empty()) client.set_ca_cert_path(endpoint.caFile);
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(endpoint.timeouts.connect);
    client.set_read_timeout(endpoint.timeouts.read);
    client.set_write_timeout(endpoint.timeouts.write);
    const httplib::Headers headers = {{"Content-Type", "application/json"},
                                      {"X-API-SIGN", signature}};
    // No content type of the library's own: the header above is the only one.
    const httplib::Result result = client.Post(pathAndQuery, headers, body, std::string());
    // A failed Result means that no response came at all.
    if (!result) return std::nullopt;
    return HttpReply{result->status, result->body};
}

}  // namespace updatecheck
