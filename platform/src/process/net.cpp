/*
 * Network helpers over Linux sockets and /proc files: probes that try a TCP connect, a TCP bind or
 * an ICMP echo and report the failing step with its errno; a guard that cuts a connection after a
 * deadline or once too many bytes arrive; a guard that keeps SIGPIPE from a write on the current
 * thread; and readers for the default route, interface addresses and adapters under
 * /sys/class/net. Sockets are owned by a small wrapper that closes them on scope exit, and waits
 * use poll against a steady-clock deadline, so an interrupted poll never extends the time allowed.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/tcp.h>  // its tcp_info is newer than the C library's
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fstream>
#include <sstream>

namespace platform::net {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it on destruction; copying is deleted so it is closed once, and a
// negative descriptor marks a failed socket call.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_;
};

// inet_pton needs a NUL-terminated string, hence the copy; it returns 1 only for a valid dotted
// quad.
bool parseIpv4(std::string_view text, in_addr* out) {
    std::string s(text);
    return ::inet_pton(AF_INET, s.c_str(), out) == 1;
}

// Recomputes the time left on each pass, so a retry after EINTR keeps the original deadline; a
// passed deadline becomes a zero timeout. Returns poll's count (0 on timeout, negative on error)
// and writes revents only when positive.
int pollFor(int fd, short events, Clock::time_point deadline, short* revents) {
    for (;;) {
        auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
        if (left < 0) left = 0;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r > 0) *revents = p.revents;
        return r;
    }
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// What the connection has received so far (TCP_INFO), nullopt when the
// kernel does not say.
std::optional<uint64_t> bytesReceived(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
    // A kernel may fill a shorter struct; without the field inside the returned size the count is
    // unknown rather than zero.
    if (size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
        return std::nullopt;
    }
    return info.tcpi_bytes_received;
}

}  // namespace

ConnectionLimit::ConnectionLimit(Milliseconds wholeExchange, uint64_t maxReceived) {
    const auto deadline = Clock::now() + wholeExchange;
    // The watcher starts at once, and the deadline counts from construction, not from watch.
    watcher_ = std::thread([this, deadline, maxReceived] { run(deadline, maxReceived); });
}

ConnectionLimit::~ConnectionLimit() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // ending_ is set under the mutex so the watcher, which checks it before each wait, cannot
        // miss the notify.
        ending_ = true;
    }
    wake_.notify_all();
    watcher_.join();
    // The duplicate is closed only after the join, since the watcher may still be calling shutdown
    // on it.
    if (socket_ >= 0) ::close(socket_);
}

void ConnectionLimit::watch(int socket) {
    // A duplicate is watched so shutdown still reaches the connection if the caller closes its own
    // descriptor; a failed dup leaves -1 and nothing is watched.
    const int own = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    std::lock_guard<std::mutex> lock(mutex_);
    // Watching another socket drops the previous duplicate.
    if (socket_ >= 0) ::close(socket_);
    socket_ = own;
    // Cut already: a socket made after the deadline is cut at once.
    if (cut_ != Cut::None && socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

ConnectionLimit::Cut ConnectionLimit::cut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cut_;
}

void ConnectionLimit::run(Clock::time_point deadline, uint64_t maxReceived) {
    // A flood fills memory at the speed of the link: look often.
    constexpr Milliseconds kLook{2};
    std::unique_lock<std::mutex> lock(mutex_);
    // Each pass checks the deadline first, then the received count; once cut, it shuts the socket
    // down and ends, leaving cut_ set for good.
    while (!ending_) {
        const auto now = Clock::now();
        if (now >= deadline) {
            cut_ = Cut::Deadline;
        } else if (socket_ >= 0) {
            const std::optional<uint64_t> received = bytesReceived(socket_);
            if (received && *received > maxReceived) cut_ = Cut::TooMuch;
        }
        if (cut_ != Cut::None) {
            if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
            return;
        }
        // Waits 2 ms, less when the deadline is nearer or the destructor notifies; with 1 ms left
        // it waits 1 ms.
        wake_.wait_until(lock, std::min(deadline, now + kLook));
    }
}

namespace {

sigset_t sigpipeOnly() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool sigpipePending() {
    sigset_t pending;
    return ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

NoSigpipe::NoSigpipe() {
    const sigset_t pipe = sigpipeOnly();
    ::pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
    wasPending_ = sigpipePending();
}

NoSigpipe::~NoSigpipe() {
    // errno is kept and restored so leaving the guard does not overwrite the error of the write it
    // covered.
    const int error = errno;
    // A write's SIGPIPE is sent to the thread that wrote: this one.
    if (!wasPending_ && sigpipePending()) {
        const sigset_t pipe = sigpipeOnly();
        // A zero timeout takes the pending signal without waiting; EINTR retries.
        const timespec now{0, 0};
        while (::sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = error;
}

ConnectProbe probeTcpConnect(std::string_view ipv4, uint16_t port, Milliseconds timeout) {
    ConnectProbe result;
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!s.ok()) {
        result.failedAt = ProbeStep::Socket;
        result.error = errno;
        return result;
    }
    int flags = ::fcntl(s.fd(), F_GETFL);
    // Non-blocking so connect returns EINPROGRESS and the wait can be bounded by poll.
    if (flags < 0 || ::fcntl(s.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
        result.failedAt = ProbeStep::NonBlocking;
        result.error = errno;
        return result;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // A bad address text is reported as a Connect failure with EINVAL.
    if (!parseIpv4(ipv4, &addr.sin_addr)) {
        result.failedAt = ProbeStep::Connect;
        result.error = EINVAL;
        return result;
    }
    const auto deadline = Clock::now() + timeout;
    // connect may succeed at once, e.g. to a local address.
    if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        result.connected = true;
        return result;
    }
    if (errno != EINPROGRESS) {
        result.failedAt = ProbeStep::Connect;
        result.error = errno;
        return result;
    }
    short revents = 0;
    int r = pollFor(s.fd(), POLLOUT, deadline, &revents);
    // Zero from poll means the deadline passed before the connect finished.
    if (r == 0) {
        result.timedOut = true;
        return result;
    }
    if (r < 0) {
        result.failedAt = ProbeStep::Wait;
        result.error = errno;
        return result;
    }
    // Writable also means "failed": the socket's pending error tells which.
    int soError = 0;
    socklen_t len = sizeof soError;
    // If the error cannot be read, the getsockopt errno is reported instead.
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    if (soError != 0) {
        result.failedAt = ProbeStep::Connect;
        result.error = soError;
        return result;
    }
    result.connected = true;
    return result;
}

BindProbe probeTcpBind(uint16_t port) {
    BindProbe result;
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!s.ok()) {
        result.error = errno;
        return result;
    }
    result.socketCreated = true;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Binds on every local address; the socket closes on return and frees the port, so the result
    // only says whether the port was free at that moment.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        result.bound = true;
    } else {
        result.error = errno;
    }
    return result;
}

EchoProbe probeIcmpEcho(std::string_view ipv4, const uint8_t* packet, size_t length,
                        Milliseconds timeout) {
    EchoProbe result;
    // A raw socket needs privileges; when it cannot be made, the datagram ICMP socket is tried,
    // and a failure then reports that second call's errno.
    int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    Socket s(fd);
    if (!s.ok()) {
        result.failedAt = ProbeStep::Socket;
        result.error = errno;
        return result;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (!parseIpv4(ipv4, &addr.sin_addr)) {
        result.failedAt = ProbeStep::Send;
        result.error = EINVAL;
        return result;
    }
    const auto deadline = Clock::now() + timeout;
    // The caller's packet bytes are sent unchanged; the deadline counts from just before the send.
    if (::sendto(fd, packet, length, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        result.failedAt = ProbeStep::Send;
        result.error = errno;
        return result;
    }
    short revents = 0;
    int r = pollFor(fd, POLLIN, deadline, &revents);
    // A timeout is reported as ETIMEDOUT at the Receive step.
    if (r <= 0) {
        result.failedAt = ProbeStep::Receive;
        result.error = r == 0 ? ETIMEDOUT : errno;
        return result;
    }
    uint8_t buffer[1024];
    // Success means a datagram arrived before the deadline; up to 1024 bytes of it are read.
    if (::recv(fd, buffer, sizeof buffer, 0) < 0) {
        result.failedAt = ProbeStep::Receive;
        result.error = errno;
        return result;
    }
    result.replied = true;
    return result;
}

bool setSocketTimeout(int socket, Milliseconds timeout, bool receive) {
    timeval tv{};
    // 2500 ms becomes 2 s and 500000 µs.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return ::setsockopt(socket, SOL_SOCKET, receive ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, sizeof tv) ==
           0;
}

// Parses /proc/net/route text: skips the title line, keeps rows that are up with destination and
// mask all zero, and returns the interface with the lowest metric, ties keeping the first. Short
// or unparsable rows are skipped; no match gives nullopt.
std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute) {
    std::istringstream in{std::string(procNetRoute)};
    std::string line;
    std::getline(in, line);  // column titles
    std::optional<std::string> best;
    unsigned long bestMetric = 0;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
        if (!(row >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask))
            continue;
        unsigned long f = 0, m = 0;
        try {
            // Flags are hex in the file, the metric decimal.
            f = std::stoul(flags, nullptr, 16);
            m = std::stoul(metric, nullptr, 10);
        } catch (...) {
            continue;
        }
        if (!(f & RTF_UP) || dest != "00000000" || mask != "00000000") continue;
        if (!best || m < bestMetric) {
            best = iface;
            bestMetric = m;
        }
    }
    return best;
}

std::optional<std::string> defaultRouteInterface() {
    std::ifstream in("/proc/net/route");
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return defaultRouteInterface(ss.str());
}

std::optional<std::string> ipv4AddressOf(std::string_view interfaceName) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> result;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // Takes the first IPv4 address of the named interface; nullopt when it has none or
        // getifaddrs fails.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || interfaceName != a->ifa_name) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        auto* sin = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) result = text;
        break;
    }
    ::freeifaddrs(list);
    return result;
}

bool hasNetworkRoute() {
    // An IPv4 default route counts only when it is not on the loopback.
    if (auto iface = defaultRouteInterface(); iface && *iface != "lo") return true;
    // IPv6: destination ::/0 on an interface other than the loopback, which
    // carries the kernel's "unreachable" default.
    std::ifstream in("/proc/net/ipv6_route");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string dest, destLen, src, srcLen, next, metric, ref, use, flags, iface;
        if (!(row >> dest >> destLen >> src >> srcLen >> next >> metric >> ref >> use >> flags >>
              iface)) {
            continue;
        }
        unsigned long f = 0;
        try {
            f = std::stoul(flags, nullptr, 16);
        } catch (...) {
            continue;
        }
        // Prefix length 00 with 32 zero hex digits is ::/0; a route flagged as reject does not
        // count.
        if (destLen == "00" && dest == std::string(32, '0') && iface != "lo" && (f & RTF_UP) &&
            !(f & RTF_REJECT)) {
            return true;
        }
    }
    return false;
}

std::vector<Adapter> adapters(const std::filesystem::path& sysClassNet) {
    std::vector<Adapter> list;
    std::error_code ec;
    // A folder that cannot be opened sets ec and yields no entries rather than throwing.
    for (const auto& entry : std::filesystem::directory_iterator(sysClassNet, ec)) {
        Adapter a;
        a.name = entry.path().filename().string();
        try {
            // Entries whose ifindex or type file does not start with a number are skipped.
            a.index = std::stoi(readText(entry.path() / "ifindex"));
            a.type = std::stoi(readText(entry.path() / "type"));
        } catch (...) {
            continue;
        }
        std::string mac = readText(entry.path() / "address");
        // Reads hex pairs three characters apart: "aa:bb:cc:dd:ee:ff\n" gives six bytes; parsing
        // stops at a non-hex digit or a separator other than ':'.
        for (size_t i = 0; i + 1 < mac.size(); i += 3) {
            int hi = 0, lo = 0;
            auto hex = [](char c) {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                return -1;
            };
            hi = hex(mac[i]);
            lo = hex(mac[i + 1]);
            if (hi < 0 || lo < 0) break;
            a.address.push_back(static_cast<uint8_t>(hi << 4 | lo));
            if (i + 2 < mac.size() && mac[i + 2] != ':') break;
        }
        list.push_back(std::move(a));
    }
    // Sorted by interface index so the order does not depend on the folder listing.
    std::sort(list.begin(), list.end(),
              [](const Adapter& x, const Adapter& y) { return x.index < y.index; });
    return list;
}

std::optional<Adapter> firstHardwareAdapter(const std::vector<Adapter>& list) {
    for (const auto& a : list) {
        // First adapter by index that is not loopback and has a six-byte hardware address.
        if (a.type != ARPHRD_LOOPBACK && a.address.size() == 6) return a;
    }
    return std::nullopt;
}

}  // namespace platform::net
