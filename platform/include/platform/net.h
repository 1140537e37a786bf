// Network state of the machine and small socket probes (TCP connect, bind,
// ICMP echo). Each probe opens and closes its own socket on every path.
#pragma once

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bytes/export.h"

namespace platform::net {

using Milliseconds = std::chrono::milliseconds;

// Where a probe stopped; error is an errno value (0 when none applies).
enum class ProbeStep { None, Socket, NonBlocking, Connect, Wait, Send, Receive };

struct ConnectProbe {
    bool connected = false;
    bool timedOut = false;
    ProbeStep failedAt = ProbeStep::None;
    int error = 0;
};

// A TCP connection to a dotted IPv4 address. The socket's own error is read
// once it turns writable, so a refused connection is not reported as open.
OUR_PLATFORM_API ConnectProbe probeTcpConnect(std::string_view ipv4, uint16_t port,
                                              Milliseconds timeout);

struct BindProbe {
    bool socketCreated = false;
    bool bound = false;
    int error = 0;
};

// Binds a TCP socket to the port on all local IPv4 addresses and closes it.
OUR_PLATFORM_API BindProbe probeTcpBind(uint16_t port);

struct EchoProbe {
    bool replied = false;  // any ICMP datagram arrived within the time-out
    ProbeStep failedAt = ProbeStep::None;
    int error = 0;
};

// Sends one ready-made ICMP echo request and waits for any ICMP datagram.
// A raw socket where we may open one, else the kernel's unprivileged ICMP
// socket (which puts its own identifier into the request).
OUR_PLATFORM_API EchoProbe probeIcmpEcho(std::string_view ipv4, const uint8_t* packet,
                                         size_t length, Milliseconds timeout);

// Bounds one TCP exchange that a library runs on a socket of its own: when
// the deadline passes, or the connection has received more than maxReceived
// bytes (everything the peer sent: handshakes, headers, body), the socket is
// shut down, so whatever blocks on it or reads it next fails at once. Per-read
// time-outs cannot do this: a peer sending a byte now and then never trips them.
class OUR_PLATFORM_API ConnectionLimit {
  public:
    enum class Cut { None, Deadline, TooMuch };

    ConnectionLimit(Milliseconds wholeExchange, uint64_t maxReceived);
    ~ConnectionLimit();  // stops watching and lets go of the socket
    ConnectionLimit(const ConnectionLimit&) = delete;
    ConnectionLimit& operator=(const ConnectionLimit&) = delete;

    // The socket to watch, from the library's socket-creation hook; a later
    // one (another address tried) replaces it.
    void watch(int socket);
    Cut cut() const;

  private:
    void run(std::chrono::steady_clock::time_point deadline, uint64_t maxReceived);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    int socket_ = -1;  // our own duplicate: its number is never reused under us
    Cut cut_ = Cut::None;
    std::thread watcher_;
};

// A library's writes on a connection it does not open itself (a TLS layer
// writes with write(), which raises SIGPIPE on a closed connection): while
// one lives, such a write of this thread fails with EPIPE and the process
// lives on, whatever it does with SIGPIPE. A SIGPIPE raised meanwhile is taken
// back before the thread's signal mask is restored; one that was pending
// before stays pending. Other threads are not touched.
class OUR_PLATFORM_API NoSigpipe {
  public:
    NoSigpipe();
    ~NoSigpipe();
    NoSigpipe(const NoSigpipe&) = delete;
    NoSigpipe& operator=(const NoSigpipe&) = delete;

  private:
    sigset_t previous_;
    bool wasPending_ = false;
};

// Send (receive == false) or receive time-out of a socket descriptor.
OUR_PLATFORM_API bool setSocketTimeout(int socket, Milliseconds timeout, bool receive);

// The interface of the best IPv4 default route in the text of /proc/net/route:
// up, destination and mask 0.0.0.0, lowest metric, the earlier row on a tie.
OUR_PLATFORM_API std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute);

// The same for the running machine; nullopt when the table cannot be read.
OUR_PLATFORM_API std::optional<std::string> defaultRouteInterface();

// First IPv4 address of an interface, dotted.
OUR_PLATFORM_API std::optional<std::string> ipv4AddressOf(std::string_view interfaceName);

// True when an IPv4 or IPv6 default route leaves through a real interface:
// the machine is attached to some network (it may still lack the internet).
OUR_PLATFORM_API bool hasNetworkRoute();

struct Adapter {
    std::string name;
    int index = 0;
    int type = 0;                  // ARPHRD_* (1 = Ethernet, 772 = loopback)
    std::vector<uint8_t> address;  // hardware address
};

// Network adapters as sysfs lists them, in index order.
OUR_PLATFORM_API std::vector<Adapter> adapters(
    const std::filesystem::path& sysClassNet = "/sys/class/net");

// The first adapter with a 6-byte hardware address that is not the loopback.
OUR_PLATFORM_API std::optional<Adapter> firstHardwareAdapter(const std::vector<Adapter>& list);

}  // namespace platform::net
