// Network probes on top of the platform's socket services.
#include "utility/network.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "platform/net.h"
#include "platform/process.h"
#include "utility/text.h"

namespace utility {
namespace {

using platform::net::Milliseconds;
using platform::net::ProbeStep;

constexpr Milliseconds kPingTimeout{500};

// 0 to 65535 inclusive; 0 is accepted.
bool validPort(int port) {
    return port >= 0 && port <= 0xFFFF;
}

}  // namespace

// Bad input prints EINVAL like a failed connect. A negative seconds counts as 0, and 3 becomes a
// 3000 ms timeout.
bool testTcpConnect(const char* ipv4, int port, int seconds) {
    if (!ipv4 || !validPort(port)) {
        std::printf("connect failed with error: %ld\n", static_cast<long>(EINVAL));
        return false;
    }
    const auto probe = platform::net::probeTcpConnect(ipv4, static_cast<uint16_t>(port),
                                                      Milliseconds(std::max(seconds, 0) * 1000LL));
    switch (probe.failedAt) {
        case ProbeStep::Socket:
            std::printf("socket function failed with error: %ld\n", static_cast<long>(probe.error));
            break;
        case ProbeStep::NonBlocking:
            std::printf("ioctlsocket failed\n");
            break;
        case ProbeStep::Connect:
        case ProbeStep::Wait:
            std::printf("connect failed with error: %ld\n", static_cast<long>(probe.error));
            break;
        default:
            break;
    }
    std::fflush(stdout);
    return probe.connected;
}

// 16-bit words taken low byte first; an odd last byte is added as a low byte; carries are folded
// back in and the sum is complemented. Bytes 01 02 give word 0x0201 and the result 0xFDFE.
uint16_t icmpChecksum(const void* data, int length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    int i = 0;
    for (; i + 1 < length; i += 2) sum += uint32_t(p[i]) | uint32_t(p[i + 1]) << 8;
    if (i < length) sum += p[i];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Checksum bytes 2-3 and sequence bytes 6-7 stay zero while the sum is taken; the sum is then
// stored low byte first, the order icmpChecksum reads words in. Bytes 8-11 hold the tick, 12-43
// the 'E' filler.
std::array<uint8_t, 44> buildEchoRequest(uint16_t identifier, uint32_t tickCount) {
    std::array<uint8_t, 44> packet{};
    packet[0] = 8;  // echo request
    packet[1] = 0;
    packet[4] = static_cast<uint8_t>(identifier);
    packet[5] = static_cast<uint8_t>(identifier >> 8);
    for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<uint8_t>(tickCount >> (8 * i));
    for (size_t i = 12; i < packet.size(); ++i) packet[i] = 'E';
    const uint16_t sum = icmpChecksum(packet.data(), static_cast<int>(packet.size()));
    packet[2] = static_cast<uint8_t>(sum);
    packet[3] = static_cast<uint8_t>(sum >> 8);
    return packet;
}

// The identifier is the process id cut to 16 bits and the tick the low 32 bits of steady-clock
// milliseconds. Only a failed send is printed; the wait is 500 ms.
bool pingHost(const std::string& ipv4) {
    const auto tick = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now().time_since_epoch())
                                                .count());
    const auto packet =
        buildEchoRequest(static_cast<uint16_t>(platform::process::currentId()), tick);
    const auto probe =
        platform::net::probeIcmpEcho(ipv4, packet.data(), packet.size(), kPingTimeout);
    if (probe.failedAt == ProbeStep::Send) {
        std::printf("sendto() failed:%d\n", probe.error);
        std::fflush(stdout);
    }
    return probe.replied;
}

// 0 when the port can be bound, 1 when no socket could be made, 2 when the port is invalid or in
// use.
int isPortAvailable(int port) {
    if (!validPort(port)) {
        std::cerr << "Port " << port << " is not a valid port" << std::endl;
        return 2;
    }
    const auto probe = platform::net::probeTcpBind(static_cast<uint16_t>(port));
    if (!probe.socketCreated) {
        std::cerr << "Error creating socket" << std::endl;
        return 1;
    }
    if (probe.bound) {
        std::cout << "Port " << port << " is available" << std::endl;
        return 0;
    }
    std::cerr << "Port " << port << " is already in use" << std::endl;
    return 2;
}

bool isInternetConnected() {
    return platform::net::hasNetworkRoute();
}

std::string getDefaultRouteIp() {
    auto iface = platform::net::defaultRouteInterface();
    if (!iface) return {};
    // Empty when there is no default route or its interface has no IPv4 address.
    return platform::net::ipv4AddressOf(*iface).value_or(std::string());
}

// The first hardware adapter's address as 12 lowercase hex digits without separators; empty when
// there is none.
std::string getMacAddress() {
    auto adapter = platform::net::firstHardwareAdapter(platform::net::adapters());
    if (!adapter) return {};
    const auto& a = adapter->address;
    return formatString("%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
}

bool setSocketTimeout(int socket, int milliseconds, bool receive) {
    return platform::net::setSocketTimeout(socket, Milliseconds(milliseconds), receive);
}

}  // namespace utility
