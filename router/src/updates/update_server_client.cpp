#include "update_server_client.h"

#include <httplib.h>

#include "platform/net.h"

namespace updatecheck {
namespace {

// All the connection may carry: the reply's body, its headers, and TLS
// records and handshake around them, with room to spare.
constexpr uint64_t kMaxReceivedBytes = 4 * kMaxReplyBytes;

}  // namespace

platform::Result<HttpReply> post(const Endpoint& endpoint, const std::string& pathAndQuery,
                                 const std::string& signature, const std::string& body) {
    using Posted = platform::Result<HttpReply>;
    // The TLS layer writes to a connection that the limit or the server may
    // have shut down (its close alert, at the latest when the client goes).
    const platform::net::NoSigpipe quiet;
    // Made before the client, so that it outlives the client's socket.
    platform::net::ConnectionLimit limit(endpoint.timeouts.whole, kMaxReceivedBytes);
    httplib::SSLClient client(endpoint.host, endpoint.port);
    if (!endpoint.caFile.empty()) client.set_ca_cert_path(endpoint.caFile);
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(endpoint.timeouts.connect);
    client.set_read_timeout(endpoint.timeouts.read);
    client.set_write_timeout(endpoint.timeouts.write);
    client.set_socket_options([&limit](socket_t socket) { limit.watch(socket); });

    // The request the library's POST would send (no content type of its
    // own: the header below is the only one), with a bounded body reader.
    httplib::Request request;
    request.method = "POST";
    request.path = pathAndQuery;
    request.headers = {{"Content-Type", "application/json"}, {"X-API-SIGN", signature}};
    request.body = body;
    std::string received;
    bool tooLong = false;
    request.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
        if (size > kMaxReplyBytes - received.size()) {
            tooLong = true;
            return false;
        }
        received.append(data, size);
        return true;
    };

    const httplib::Result result = client.send(request);
    if (tooLong)
        return Posted::failure(EMSGSIZE,
                               "reply longer than " + std::to_string(kMaxReplyBytes) + " bytes");
    if (limit.cut() == platform::net::ConnectionLimit::Cut::TooMuch) {
        return Posted::failure(
            EMSGSIZE, "more than " + std::to_string(kMaxReceivedBytes) + " bytes received");
    }
    if (limit.cut() == platform::net::ConnectionLimit::Cut::Deadline) {
        return Posted::failure(
            ETIMEDOUT,
            "no whole reply within " + std::to_string(endpoint.timeouts.whole.count()) + " ms");
    }
    if (!result) return Posted::failure(EIO);
    return Posted::of(HttpReply{result->status, std::move(received)});
}

}  // namespace updatecheck
