// Network state of the machine and small socket probes (TCP connect, bind,
// ICMP echo). Each probe opens and closes its own socket on every path.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
ConnectProbe probeTcpConnect(std::string_view ipv4, uint16_t port, Milliseconds timeout);

struct BindProbe {
    bool socketCreated = false;
    bool bound = false;
    int error = 0;
};

// Binds a TCP socket to the port on all local IPv4 addresses and closes it.
BindProbe probeTcpBind(uint16_t port);

struct EchoProbe {
    bool replied = false;  // any ICMP datagram arrived within the time-out
    ProbeStep failedAt = ProbeStep::None;
    int error = 0;
};

// Sends one ready-made ICMP echo request and waits for any ICMP datagram.
// A raw socket where we may open one, else the kernel's unprivileged ICMP
// socket (which puts its own identifier into the request).
EchoProbe probeIcmpEcho(std::string_view ipv4, const uint8_t* packet, size_t length,
                        Milliseconds timeout);

// Send (receive == false) or receive time-out of a socket descriptor.
bool setSocketTimeout(int socket, Milliseconds timeout, bool receive);

// The interface of the best IPv4 default route in the text of /proc/net/route:
// up, destination and mask 0.0.0.0, lowest metric, the earlier row on a tie.
std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute);

// The same for the running machine; nullopt when the table cannot be read.
std::optional<std::string> defaultRouteInterface();

// First IPv4 address of an interface, dotted.
std::optional<std::string> ipv4AddressOf(std::string_view interfaceName);

// True when an IPv4 or IPv6 default route leaves through a real interface:
// the machine is attached to some network (it may still lack the internet).
bool hasNetworkRoute();

struct Adapter {
    std::string name;
    int index = 0;
    int type = 0;                  // ARPHRD_* (1 = Ethernet, 772 = loopback)
    std::vector<uint8_t> address;  // hardware address
};

// Network adapters as sysfs lists them, in index order.
std::vector<Adapter> adapters(const std::filesystem::path& sysClassNet = "/sys/class/net");

// The first adapter with a 6-byte hardware address that is not the loopback.
std::optional<Adapter> firstHardwareAdapter(const std::vector<Adapter>& list);

}  // namespace platform::net
