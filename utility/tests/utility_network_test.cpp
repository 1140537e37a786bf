// Network probes, against listeners on the loopback address only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "platform/net.h"
#include "testsupport/test_folder.h"
#include "utility/network.h"

using namespace utility;

namespace {

// A TCP socket on 127.0.0.1 with a port of the kernel's choice; listening or
// only bound (then a connection to it is refused).
class LoopbackSocket {
  public:
    // The address is zeroed, so the port is 0 and the kernel picks a free one at bind; if bind or
    // listen fails the constructor returns early and port_ stays 0, which the tests check before
    // using it.
    explicit LoopbackSocket(bool listening) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        // A bound socket that never listens refuses connections, which is what the
        // refused-connection test relies on.
        if (listening && ::listen(fd_, 4) != 0) return;
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    // The socket is closed when the object leaves scope, so every test that uses one releases its
    // port on return.
    ~LoopbackSocket() { ::close(fd_); }
    int port() const { return port_; }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A port that was free a moment ago.
int freePort() {
    // The socket is only bound, and its destructor closes it before the caller sees the number, so
    // the port is left unreserved.
    LoopbackSocket s(false);
    return s.port();
}

}  // namespace

TEST(TestTcpConnect, OpenPortConnects) {
    LoopbackSocket listener(true);
    ASSERT_NE(listener.port(), 0);
    // Capturing stdout checks that a successful connect prints nothing.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(testTcpConnect("127.0.0.1", listener.port(), 2));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(TestTcpConnect, RefusedConnectionIsNotOpen) {
    LoopbackSocket boundOnly(false);  // holds the port, accepts nothing
    ASSERT_NE(boundOnly.port(), 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(testTcpConnect("127.0.0.1", boundOnly.port(), 2));
    // A refusal prints the errno as a number, so the expected text is built from ECONNREFUSED.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "connect failed with error: " + std::to_string(ECONNREFUSED) + "\n");
}

TEST(TestTcpConnect, TimesOutWhenTheListenerTakesNoMore) {
    // A listener with a full accept queue drops further connection requests,
    // so the probe waits out its time-out (one real second).
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A backlog of zero leaves room for only the filler's connection, so the probe's request gets
    // no answer and the probe has to time out.
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The kernel completes this handshake without any accept call, and the never-accepted
    // connection then fills the queue.
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(testTcpConnect("127.0.0.1", ntohs(addr.sin_port), 1));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // a time-out is silent
    // With a one-second time-out, 900 ms leaves slack for timer granularity while still ruling out
    // an early return.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    ::close(filler);
    ::close(fd);
}

TEST(TestTcpConnect, BadInput) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(testTcpConnect("not an address", 80, 1));
    // 70000 is outside the 16-bit port range.
    EXPECT_FALSE(testTcpConnect("127.0.0.1", 70000, 1));
    EXPECT_FALSE(testTcpConnect(nullptr, 80, 1));
    // Only the presence of the message is checked, since each bad input may print its own line.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("connect failed with error"),
              std::string::npos);
}

TEST(IsPortAvailable, BusyAndFreePorts) {
    LoopbackSocket listener(true);
    testing::internal::CaptureStderr();
    // Binding to all addresses collides with the loopback listener.
    EXPECT_EQ(isPortAvailable(listener.port()), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Port " + std::to_string(listener.port()) + " is already in use\n");

    const int port = freePort();
    testing::internal::CaptureStdout();
    EXPECT_EQ(isPortAvailable(port), 0);
    // Probing the same port twice in a row confirms that the first check released its socket.
    EXPECT_EQ(isPortAvailable(port), 0);  // the probe keeps nothing reserved
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Port " + std::to_string(port) +
                                                          " is available\nPort " +
                                                          std::to_string(port) + " is available\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(isPortAvailable(-1), 2);
    testing::internal::GetCapturedStderr();
}

TEST(IcmpChecksum, Rfc1071Example) {
    // The RFC's words 0001 f203 f4f5 f6f7 sum to ddf2; stored, the checksum is 22 0d.
    const uint8_t data[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    // The expected bytes show the value comes back in the byte order that can be copied straight
    // into the packet: on a little-endian host its low byte is 0x22.
    const uint16_t sum = icmpChecksum(data, sizeof data);
    EXPECT_EQ(sum & 0xFF, 0x22);
    EXPECT_EQ(sum >> 8, 0x0d);
    const uint8_t odd[] = {0x01, 0x02, 0x03};  // 0x0201 + 0x03
    // An odd last byte is added as the low-order byte, so here the sum is 0x0204 and the result is
    // its complement.
    EXPECT_EQ(icmpChecksum(odd, 3), static_cast<uint16_t>(~(0x0201 + 0x03)));
    // Empty input sums to zero, and its complement is 0xFFFF.
    EXPECT_EQ(icmpChecksum(nullptr, 0), 0xFFFF);
}

TEST(EchoRequest, Layout) {
    // The identifier lands low byte first at offsets 4 and 5, bytes 6 and 7 stay zero, and the
    // 32-bit value fills offsets 8 to 11 low byte first. The packet is 44 bytes, with bytes 12 to
    // 43 set to 0x45.
    const auto p = buildEchoRequest(0x1234, 0xA1B2C3D4);
    EXPECT_EQ(p[0], 8);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[4], 0x34);
    EXPECT_EQ(p[5], 0x12);
    EXPECT_EQ(p[6], 0);
    EXPECT_EQ(p[7], 0);
    EXPECT_EQ(p[8], 0xD4);
    EXPECT_EQ(p[11], 0xA1);
    for (size_t i = 12; i < 44; ++i) EXPECT_EQ(p[i], 0x45);
    // A correct checksum makes the whole packet sum to zero.
    EXPECT_EQ(icmpChecksum(p.data(), 44), 0);
}

TEST(PingHost, LoopbackAnswers) {
    const auto packet = buildEchoRequest(1, 0);
    const auto probe = platform::net::probeIcmpEcho("127.0.0.1", packet.data(), packet.size(),
                                                    std::chrono::milliseconds(500));
    // The raw probe runs first, so a host that forbids ICMP sockets skips the test instead of
    // failing it.
    if (probe.failedAt == platform::net::ProbeStep::Socket) {
        GTEST_SKIP() << "no ICMP socket allowed here (errno " << probe.error << ")";
    }
    EXPECT_TRUE(pingHost("127.0.0.1"));
}

TEST(DefaultRoute, LowestMetricOfTheUpDefaultRoutes) {
    const std::string table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth1\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "down0\t00000000\t0100000A\t0002\t0\t0\t1\t00000000\t0\t0\t0\n";
    // down0 has the lowest metric but lacks the up flag, and wlan0 has metric 600. eth0 and eth1
    // tie at 100, and the earlier line, eth0, wins.
    EXPECT_EQ(platform::net::defaultRouteInterface(table), "eth0");
    // A table whose only route has a non-zero destination has no default route.
    EXPECT_EQ(platform::net::defaultRouteInterface(
                  "Iface\tDestination\n"
                  "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"),
              std::nullopt);
    EXPECT_EQ(platform::net::defaultRouteInterface(""), std::nullopt);
}

TEST(DefaultRoute, AddressOfLoopbackInterface) {
    EXPECT_EQ(platform::net::ipv4AddressOf("lo"), "127.0.0.1");
    EXPECT_EQ(platform::net::ipv4AddressOf("no-such-interface"), std::nullopt);
    // On this machine the answer is an address or nothing, never garbage.
    const std::string ip = getDefaultRouteIp();
    in_addr a{};
    // inet_pton returns 1 only for well-formed dotted IPv4 text.
    EXPECT_TRUE(ip.empty() || inet_pton(AF_INET, ip.c_str(), &a) == 1) << ip;
}

TEST(Adapters, FirstNonLoopbackWithHardwareAddress) {
    TestFolder sys;
    auto add = [&](const std::string& name, int index, int type, const std::string& mac) {
        auto d = sys.path() / name;
        std::filesystem::create_directories(d);
        std::ofstream(d / "ifindex") << index << "\n";
        std::ofstream(d / "type") << type << "\n";
        std::ofstream(d / "address") << mac << "\n";
    };
    add("lo", 1, 772, "00:00:00:00:00:00");
    add("wg0", 2, 65534, "");
    add("eth1", 4, 1, "02:aa:bb:cc:dd:ee");
    add("eth0", 3, 1, "52:54:00:12:34:5F");
    // The list comes back ordered by ifindex, not by creation order, so lo with index 1 is first
    // and eth0 (3) comes before eth1 (4).
    const auto list = platform::net::adapters(sys.path());
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].name, "lo");
    const auto first = platform::net::firstHardwareAdapter(list);
    ASSERT_TRUE(first);
    // The parsed address accepts upper-case hex such as 5F.
    EXPECT_EQ(first->name, "eth0");
    EXPECT_EQ(first->address, (std::vector<uint8_t>{0x52, 0x54, 0x00, 0x12, 0x34, 0x5F}));
    // Neither loopback nor an interface with an empty address counts as a hardware adapter.
    EXPECT_FALSE(platform::net::firstHardwareAdapter({list[0], list[1]}));

    const std::string mac = getMacAddress();
    // The host's address is either empty or 12 lower-case hex digits with no separators.
    EXPECT_TRUE(mac.empty() || (mac.size() == 12 &&
                                mac.find_first_not_of("0123456789abcdef") == std::string::npos))
        << mac;
}

TEST(SocketTimeout, SetsSendAndReceive) {
    LoopbackSocket s(false);
    // The kernel keeps time-outs in clock ticks, so it may round up a little.
    auto option = [&](int name) {
        timeval tv{};
        socklen_t len = sizeof tv;
        EXPECT_EQ(getsockopt(s.fd(), SOL_SOCKET, name, &tv, &len), 0);
        // Seconds and microseconds are folded into milliseconds for the comparisons below.
        return tv.tv_sec * 1000 + tv.tv_usec / 1000;
    };
    // The third argument picks the direction: true for receive, false for send.
    EXPECT_TRUE(setSocketTimeout(s.fd(), 1500, true));
    EXPECT_GE(option(SO_RCVTIMEO), 1500);
    EXPECT_LT(option(SO_RCVTIMEO), 1520);
    EXPECT_TRUE(setSocketTimeout(s.fd(), 250, false));
    EXPECT_GE(option(SO_SNDTIMEO), 250);
    EXPECT_LT(option(SO_SNDTIMEO), 270);
    // Dividing by 100 lets the earlier rounding pass while still showing the receive time-out kept
    // 1500.
    EXPECT_EQ(option(SO_RCVTIMEO) / 100, 15);  // the other direction is untouched
    // An invalid descriptor makes setsockopt fail, and the function reports false.
    EXPECT_FALSE(setSocketTimeout(-1, 100, true));
}
