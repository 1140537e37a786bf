// The crash report: a fault or an abort writes "debug.dmp" with the signal,
// the crashing stack and the memory map, and the process still ends by that
// signal.
#include "app/src/crash_handler.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/test_files.h"
#include "testsupport/test_folder.h"

namespace app {
using apptest::readFile;

namespace {

namespace fs = std::filesystem;

// A real fault, not a report of one: the sanitizers would take the null
// store for an error of their own and end the process before the handler.
[[noreturn]] __attribute__((no_sanitize("undefined", "address"))) void fault() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    std::abort();
}

// Deeper until the stack runs out; the frame's use after the call keeps it a
// real recursion.
__attribute__((no_sanitize("address"))) int overflow(int depth) {
    volatile char frame[4096];
    frame[depth % 4096] = 1;
    return depth < INT_MAX ? overflow(depth + 1) + frame[0] : 0;
}

TEST(CrashHandler, AFaultAnAbortAndAnOverflowLeaveAReport) {
    const struct {
        const char* name;
        int signal;
        void (*crash)();
    } cases[] = {
        {"SIGSEGV", SIGSEGV, [] { fault(); }},
        {"SIGABRT", SIGABRT, [] { std::abort(); }},
        {"SIGSEGV", SIGSEGV, [] { std::exit(overflow(0)); }},
    };
    for (const auto& c : cases) {
        TestFolder folder;
        const fs::path report = folder.path() / "debug.dmp";
        EXPECT_EXIT(
            {
                installCrashHandler(true, report);
                c.crash();
            },
            ::testing::KilledBySignal(c.signal), "");
        const std::string text = readFile(report);
        EXPECT_NE(std::string::npos, text.find(std::string("signal: ") + c.name)) << text;
        EXPECT_NE(std::string::npos, text.find("stack:\n")) << text;
        EXPECT_NE(std::string::npos, text.find("memory map:\n")) << text;
        EXPECT_NE(std::string::npos, text.find("[stack]")) << text;
        EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
                  fs::status(report).permissions() & fs::perms::all);
    }
}

TEST(CrashHandler, TheReportGoesToTheCurrentFolder) {
    TestFolder folder;
    const fs::path before = fs::current_path();
    fs::current_path(folder.path());
    EXPECT_EXIT(
        {
            installCrashHandler(true);
            raise(SIGBUS);
        },
        ::testing::KilledBySignal(SIGBUS), "");
    fs::current_path(before);
    EXPECT_NE(std::string::npos, readFile(folder.path() / "debug.dmp").find("signal: SIGBUS"));
}

}  // namespace
}  // namespace app
