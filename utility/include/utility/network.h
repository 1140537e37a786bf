// Small probes of the machine's network state. Diagnostics go to the
// standard output or error, as the messages below say.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "utility/export.h"

namespace utility {

// True when a TCP connection to the dotted IPv4 address is established within
// seconds; a refused connection is false (the socket's error is checked).
OUR_UTILITY_API bool testTcpConnect(const char* ipv4, int port, int seconds);

// One ICMP echo request; true when any ICMP datagram arrives within 500 ms.
OUR_UTILITY_API bool pingHost(const std::string& ipv4);

// 0 when a TCP socket can be bound to the port on all local addresses, 2 when
// binding fails (or the port is outside 0-65535), 1 when no socket can be made.
OUR_UTILITY_API int isPortAvailable(int port);

// Whether the machine is attached to a network (a default route exists).
OUR_UTILITY_API bool isInternetConnected();

// Local IPv4 address of the interface that carries the default route with the
// lowest metric; empty when there is none.
OUR_UTILITY_API std::string getDefaultRouteIp();

// First non-loopback adapter's hardware address as 12 lower-case hex digits;
// empty when there is none.
OUR_UTILITY_API std::string getMacAddress();

// Send (receive false) or receive time-out of a socket descriptor.
OUR_UTILITY_API bool setSocketTimeout(int socket, int milliseconds, bool receive);

// RFC 1071 checksum over little-endian 16-bit words (a last odd byte added as
// is); stored little-endian it is the correct Internet checksum.
OUR_UTILITY_API uint16_t icmpChecksum(const void* data, int length);

// The 44-byte echo request pingHost sends: type 8, code 0, checksum,
// identifier, sequence 0, tick count, 32 bytes of 'E'; fields little-endian.
OUR_UTILITY_API std::array<uint8_t, 44> buildEchoRequest(uint16_t identifier, uint32_t tickCount);

}  // namespace utility
