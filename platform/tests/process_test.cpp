#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

#include "helpers/test_child.h"
#include "platform/paths.h"
#include "testsupport/other_process.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;
using namespace platform;
using namespace std::chrono_literals;

namespace {

// A copy of the child under a name no other test uses, for the by-name calls.
std::string uniqueChild(const TestFolder& dir, const std::string& tag) {
    auto path = dir.path() / ("ourchild-" + tag + "-" + std::to_string(getpid()) + "-long-name");
    fs::copy_file(testChild(), path);
    return path.string();
}

}  // namespace

TEST(Process, CaptureCollectsOutputAndExitCode) {
    auto r = process::capture({testChild(), "print", "hello", "7"}, 10s);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.output, "hello[err]");

    auto out = process::capture({testChild(), "print", "x", "0"}, 10s, {}, false);
    EXPECT_EQ(out.output, "x");

    // Arguments are never interpreted by a shell.
    auto literal = process::capture({"echo", "$(id) ; `x` *"}, 10s);
    EXPECT_EQ(literal.output, "$(id) ; `x` *\n");
}

TEST(Process, CaptureTimesOutAndKillsTheChild) {
    auto before = std::chrono::steady_clock::now();
    auto r = process::capture({testChild(), "sleep", "20000"}, 200ms);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, 128 + SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

TEST(Process, AProgramThatCannotStartIsNotStartedAndErrnoSaysWhy) {
    EXPECT_FALSE(process::capture({"/nonexistent/program"}, 1s).started);
    errno = 0;
    EXPECT_FALSE(process::start({}).has_value());
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_FALSE(process::startDetached({"no-such-program-anywhere"}));
    EXPECT_EQ(errno, ENOENT);
    // A program file without its execute bits, as a disc without them shows it.
    TestFolder folder;
    const auto script = folder.path() / "tool";
    std::ofstream(script) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(script, std::filesystem::perms(0444));
    errno = 0;
    EXPECT_FALSE(process::startDetached({script.string()}));
    EXPECT_EQ(errno, EACCES);
}

TEST(Process, WaitReportsExitAndTimeout) {
    auto pid = process::start({testChild(), "sleep", "300"});
    ASSERT_TRUE(pid);
    EXPECT_FALSE(process::wait(*pid, 10ms).has_value());
    EXPECT_EQ(process::wait(*pid, 10s), 0);
}

TEST(Process, NoDescriptorLeaksIntoChildren) {
    int leaky = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(leaky, 0);
    auto r = process::capture({testChild(), "fds"}, 10s);
    ::close(leaky);
    EXPECT_EQ(r.output, "");
}

// The one descriptor handed over reaches the child as 3, and through
// /proc/self/fd/3 the child opens that very file: a link put in place of its
// name since leads nowhere else. Nothing else of ours goes with it.
TEST(Process, TheDescriptorHandedOverIsTheChildsThreeAndTheFileItself) {
    TestFolder dir;
    const fs::path file = dir.path() / "test.tmp";
    const fs::path host = dir.path() / "host.bin";
    std::ofstream(file) << "ours";
    std::ofstream(host) << "host";
    int leaky = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(leaky, 0);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fs::rename(file, dir.path() / "moved.tmp");
    fs::create_symlink(host, file);
    process::StartOptions opts;
    opts.passDescriptor = fd;
    EXPECT_EQ(process::capture({testChild(), "fds"}, 10s, opts).output, "3 ");
    const auto appended = process::capture(
        {"sh", "-c", "printf mark >> /proc/self/fd/3 && cat /proc/self/fd/3 " + file.string()}, 10s,
        opts);
    ::close(fd);
    ::close(leaky);
    EXPECT_EQ(appended.output, "oursmarkhost");
    std::ifstream left(host);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(left), {}), "host");
}

TEST(Process, EnvironmentAndWorkingFolder) {
    TestFolder dir;
    process::StartOptions opts;
    opts.workingDir = dir.path();
    opts.env = {"OUR_TEST_VALUE=42"};
    auto r = process::capture({"sh", "-c", "echo \"$OUR_TEST_VALUE\"; pwd"}, 10s, opts);
    EXPECT_EQ(r.output, "42\n" + fs::canonical(dir.path()).string() + "\n");
}

// A program started to end with its caller is started as any other: its
// output, exit code, environment and working folder, the one descriptor
// handed over and no other, and why it could not be started.
TEST(Process, AProgramThatEndsWithItsCallerStartsAsAnyOther) {
    TestFolder dir;
    const auto script = dir.path() / "tool";
    std::ofstream(script) << "#!/bin/sh\nexit 0\n";
    fs::permissions(script, fs::perms(0444));
    const fs::path handed = dir.path() / "handed.tmp";
    std::ofstream(handed) << "ours";
    const int fd = ::open(handed.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int leaky = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(leaky, 0);
    for (const int endSignal : {0, SIGTERM}) {
        SCOPED_TRACE(endSignal);
        process::StartOptions opts;
        opts.endSignal = endSignal;
        auto r = process::capture({testChild(), "print", "hello", "7"}, 10s, opts);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.exitCode, 7);
        EXPECT_EQ(r.output, "hello[err]");
        EXPECT_EQ(process::capture({testChild(), "print", "x", "0"}, 10s, opts, false).output, "x");
        EXPECT_EQ(process::capture({testChild(), "fds"}, 10s, opts).output, "");

        process::StartOptions handing = opts;
        handing.passDescriptor = fd;
        EXPECT_EQ(process::capture({testChild(), "fds"}, 10s, handing).output, "3 ");
        EXPECT_EQ(process::capture({"cat", "/proc/self/fd/3"}, 10s, handing).output, "ours");

        process::StartOptions placed = opts;
        placed.workingDir = dir.path();
        placed.env = {"OUR_TEST_VALUE=42"};
        EXPECT_EQ(
            process::capture({"sh", "-c", "echo \"$OUR_TEST_VALUE\"; pwd"}, 10s, placed).output,
            "42\n" + fs::canonical(dir.path()).string() + "\n");

        errno = 0;
        EXPECT_FALSE(process::start({"no-such-program-anywhere"}, opts));
        EXPECT_EQ(errno, ENOENT);
        errno = 0;
        EXPECT_FALSE(process::capture({"/nonexistent/program"}, 1s, opts).started);
        errno = 0;
        EXPECT_FALSE(process::start({script.string()}, opts));
        EXPECT_EQ(errno, EACCES);
    }
    ::close(leaky);
    ::close(fd);
}

// A program started to end with its caller gets its signal when the program
// that started it is killed (kill -9); any other outlives it.
TEST(Process, AProgramThatEndsWithItsCallerEndsWhenItsCallerIsKilled) {
    const auto gone = [](pid_t pid) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    };
    for (const int endSignal : {SIGTERM, 0}) {
        SCOPED_TRACE(endSignal);
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        AnotherProcessRunning caller([&] {
            process::StartOptions opts;
            opts.endSignal = endSignal;
            const auto child = process::start({testChild(), "sleep", "30000"}, opts);
            const pid_t pid = child ? *child : -1;
            if (::write(started[1], &pid, sizeof pid) != sizeof pid) return;
            process::wait(pid, 60s);
        });
        ::close(started[1]);
        pid_t child = -1;
        ASSERT_EQ(::read(started[0], &child, sizeof child), ssize_t(sizeof child));
        ::close(started[0]);
        ASSERT_GT(child, 0);
        caller.Kill();
        if (endSignal != 0) {
            EXPECT_TRUE(ComesTrueWithin([&] { return gone(child); }, 20s));
        } else {
            std::this_thread::sleep_for(100ms);
            EXPECT_FALSE(gone(child));
        }
        if (!gone(child)) ::kill(child, SIGKILL);
    }
}

TEST(Process, FindsAndStopsByFullBaseNameOfCurrentUser) {
    TestFolder dir;
    auto exe = uniqueChild(dir, "stop");
    auto name = fs::path(exe).filename().string();
    ASSERT_GT(name.size(), 15u);  // longer than the kernel's comm

    const auto ready = dir.path() / "ignoring-term";
    auto a = process::start({exe, "sleep", "30000"});
    auto b = process::start({exe, "ignore-term", "30000", ready.string()});
    ASSERT_TRUE(a && b);
    // The second must have its handler in place before the stop, however slow the start.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(fs::exists(ready));

    auto found = process::findByName(name);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(process::findByPath(exe).size(), 2u);
    EXPECT_TRUE(process::isRunning(name));
    EXPECT_TRUE(process::findByName(name.substr(0, 15)).empty());

    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(process::stopByName(name, 300ms));  // b ignores SIGTERM and is killed
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(process::wait(*a, 5s), 128 + SIGTERM);
    EXPECT_EQ(process::wait(*b, 5s), 128 + SIGKILL);
    EXPECT_FALSE(process::isRunning(name));
}
