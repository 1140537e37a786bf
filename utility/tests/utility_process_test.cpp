#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "testsupport/test_folder.h"
#include "utility/process.h"

namespace fs = std::filesystem;
using namespace utility;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

namespace {

// The platform tests' child program, built into the same folder.
std::string child() {
    return (platform::programFolder() / "platform_test_child").string();
}

// A copy of the child under a name no other test or run uses.
std::string uniqueChild(const TestFolder& dir, const std::string& tag) {
    auto path = dir.path() / ("utilchild-" + tag + "-" + std::to_string(getpid()));
    fs::copy_file(child(), path);
    return path.string();
}

}  // namespace

TEST(SplitCommandLine, WindowsQuotingRules) {
    struct Case {
        std::string line;
        Args args;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"prog", {"prog"}},
        {"prog a  b\tc", {"prog", "a", "b", "c"}},
        {"\"C:\\Program Files\\x.exe\" -a", {"C:\\Program Files\\x.exe", "-a"}},
        {"C:\\dir\\x.exe \"with blank\"", {"C:\\dir\\x.exe", "with blank"}},
        {"p a\\\\b", {"p", "a\\\\b"}},        // backslashes alone stay
        {"p a\\\"b", {"p", "a\"b"}},          // odd backslashes: literal quote
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},  // even backslashes: the quote counts
        {"p \"a\"\"b\"", {"p", "a\"b"}},      // "" inside quotes
        {"p \"\"", {"p", ""}},                // an empty argument
        {"p \"unterminated arg", {"p", "unterminated arg"}},
        {"p a;rm -rf x|y", {"p", "a;rm", "-rf", "x|y"}},  // nothing is a shell character
    };
    for (const auto& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.args) << c.line;
}

TEST(RunProcess, WaitsAndReturnsExitCode) {
    EXPECT_EQ(runProcess(Args{child(), "print", "", "7"}), 7);
    EXPECT_EQ(runProcess(child() + " sleep 50"), 0);
    // Quoted text reaches the child as one argument, untouched by any shell.
    std::string out;
    EXPECT_EQ(runProcessCapture(child() + " print \"a $HOME;b\" 3", &out), 3);
    EXPECT_EQ(out, "a $HOME;b[err]");
}

TEST(RunProcess, ProgramThatCannotStartGivesOne) {
    EXPECT_EQ(runProcess("/nonexistent/program --x"), 1);
    EXPECT_EQ(runProcess("no-such-program-anywhere-xyz"), 1);
    EXPECT_EQ(runProcess(""), 1);
    std::string out = "kept";
    EXPECT_EQ(runProcessCapture("/nonexistent/program", &out), 1);
    EXPECT_EQ(out, "kept");
}

TEST(RunProcessCapture, AppendsOutputAndErrors) {
    std::string out = "before:";
    EXPECT_EQ(runProcessCapture(Args{child(), "print", "hello", "0"}, &out), 0);
    EXPECT_EQ(out, "before:hello[err]");
    EXPECT_EQ(runProcessCapture(Args{child(), "print", "x", "5"}, nullptr), 5);
}

TEST(RunProcessCapture, StopsAChildAtTheTimeOut) {
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runProcessCapture(Args{child(), "sleep", "20000"}, &out, 200ms), kStillActive);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ProcessByName, RunningAndKilledExactName) {
    TestFolder dir;
    const std::string exe = uniqueChild(dir, "kill");
    const std::string name = fs::path(exe).filename().string();
    auto pid = platform::process::start({exe, "sleep", "20000"});
    ASSERT_TRUE(pid);
    // The process list shows the child once it has replaced its image.
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         !isProcessRunning(name) && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(isProcessRunning(name));

    std::string upper = name;
    upper[0] = 'U';  // case counts
    EXPECT_FALSE(isProcessRunning(upper));
    EXPECT_FALSE(isProcessRunning(name.substr(0, name.size() - 1)));  // whole name only

    killProcess(name);
    EXPECT_TRUE(platform::process::wait(*pid, 5s).has_value());
    EXPECT_FALSE(isProcessRunning(name));
    killProcess(name);  // nothing left: no effect
}
