/*
 * Tests ConnectionLimit and NoSigpipe on a real loopback TCP pair. A limit watching the client
 * socket must end a read that waits too long or takes too many bytes, report which cut it made,
 * and leave a quiet exchange and the caller's socket alone; NoSigpipe must turn a write to a
 * closed peer into an EPIPE failure, with the signal mask restored and no SIGPIPE left pending.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/net.h"

using namespace platform::net;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Two ends of a loopback TCP connection.
struct Connection {
    Connection() {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A zeroed address means port 0, so bind picks a free port that getsockname then reads
        // back for connect.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), size), 0);
        // The listener serves only this one connection, so it is closed once it is accepted.
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
    }
    ~Connection() {
        ::close(client);
        ::close(server);
    }
    // Reads until the connection ends; what came.
    size_t readToEnd() const {
        size_t total = 0;
        char buffer[4096];
        // read returns 0 at the end and -1 on error; both end the loop, so a cut connection reads
        // as its end.
        for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;) total += size_t(n);
        return total;
    }
    int client = -1;
    int server = -1;
};

}  // namespace

TEST(ConnectionLimit, ADeadlineEndsAReadThatWouldWaitForever) {
    Connection c;
    const auto start = Clock::now();
    {
        ConnectionLimit limit(100ms, 1u << 20);
        limit.watch(c.client);
        // This read returns only because the deadline ends the connection.
        EXPECT_EQ(c.readToEnd(), 0u);  // the peer never sends
        EXPECT_EQ(limit.cut(), ConnectionLimit::Cut::Deadline);
    }
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(ConnectionLimit, AFloodIsCutSoonAfterTheLimit) {
    Connection c;
    // With a 50 ms timeout on the server socket a blocked send can come back with EAGAIN, which
    // the loop retries while checking done.
    ASSERT_TRUE(setSocketTimeout(c.server, 50ms, false));
    std::atomic<bool> done{false};
    std::thread flood([&] {
        const std::string block(16 * 1024, 'x');
        while (!done) {
            if (::send(c.server, block.data(), block.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN) {
                break;
            }
        }
    });
    const auto start = Clock::now();
    size_t received = 0;
    {
        // The 20 s deadline is far off, so only the 64 KiB cap can end this read.
        ConnectionLimit limit(20s, 64 * 1024);
        limit.watch(c.client);
        received = c.readToEnd();
        EXPECT_EQ(limit.cut(), ConnectionLimit::Cut::TooMuch);
    }
    done = true;
    flood.join();
    // Loopback moves gigabytes a second; the cut comes within milliseconds.
    EXPECT_GT(received, 0u);
    // 64u << 20 is 64 MiB, a thousand times the cap.
    EXPECT_LT(received, 64u << 20);
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(ConnectionLimit, AQuietExchangeIsLeftAlone) {
    Connection c;
    {
        ConnectionLimit limit(10s, 1000);
        limit.watch(c.client);
        ASSERT_EQ(::send(c.server, "hello", 5, MSG_NOSIGNAL), 5);
        ::shutdown(c.server, SHUT_WR);
        EXPECT_EQ(c.readToEnd(), 5u);
        // 5 bytes under a 1000-byte cap and a clean end: no cut.
        EXPECT_EQ(limit.cut(), ConnectionLimit::Cut::None);
    }
    // The limit let go of its own copy; the caller's socket still works.
    EXPECT_EQ(::send(c.client, "x", 1, MSG_NOSIGNAL), 1);
}

// Run in a child that takes SIGPIPE's default action: death.
TEST(NoSigpipe, AWriteToAClosedConnectionFailsAndLeavesNothingPending) {
    const auto write = [] {
        // This runs in the child EXPECT_EXIT makes, so a stray SIGPIPE kills it and fails the
        // exit-code check.
        std::signal(SIGPIPE, SIG_DFL);
        Connection c;
        ::close(c.server);
        // Marked closed so the destructor does not close it a second time.
        c.server = -1;
        sigset_t before;
        ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
        int failures = 0;
        {
            const NoSigpipe quiet;
            // The first write may still be taken; the reset fails the next.
            for (int i = 0; i < 100 && failures == 0; ++i) {
                if (::write(c.client, "x", 1) < 0 && errno == EPIPE) ++failures;
            }
        }
        sigset_t after, pending;
        ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
        ::sigpending(&pending);
        const bool restored = sigismember(&after, SIGPIPE) == sigismember(&before, SIGPIPE);
        // Exit 0 only for exactly one EPIPE, the SIGPIPE mask bit as before, and no SIGPIPE
        // pending.
        std::_Exit(failures == 1 && restored && sigismember(&pending, SIGPIPE) == 0 ? 0 : 3);
    };
    EXPECT_EXIT(write(), ::testing::ExitedWithCode(0), "");
}
