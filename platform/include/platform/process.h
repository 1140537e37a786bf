// Starting, waiting for, capturing and stopping programs. Always an argument
// vector, never a shell; no descriptor of ours leaks into a child unless it
// is handed over by name (StartOptions::passDescriptor).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/export.h"

namespace platform::process {

using Milliseconds = std::chrono::milliseconds;

// The descriptor number under which a child gets StartOptions::passDescriptor.
inline constexpr int kPassedDescriptor = 3;

struct StartOptions {
    std::filesystem::path workingDir;  // empty: inherit
    std::vector<std::string> env;      // extra NAME=value entries on top of ours
    // An open file the child gets as its descriptor kPassedDescriptor (so
    // /proc/self/fd/3 there is that very file, whatever its name holds by
    // then); the only one besides 0-2. -1: none.
    int passDescriptor = -1;
    // A signal the child gets when the thread that started it ends, its
    // program killed included (the kernel's parent-death signal): for a child
    // that must not outlive its caller, who waits for it on that very thread
    // (as capture() does). 0: the child outlives its caller.
    int endSignal = 0;
};

// Starts argv[0] (searched on PATH when it has no '/'). nullopt when it cannot
// be started, with errno saying why (EACCES: not executable, or on a noexec
// mount). The caller must wait() for the child, or use startDetached().
OUR_PLATFORM_API std::optional<pid_t> start(const std::vector<std::string>& argv,
                                            const StartOptions& options = {});

// Starts a program we do not wait for; it is reaped in the background.
// false, with errno set, as start().
OUR_PLATFORM_API bool startDetached(const std::vector<std::string>& argv,
                                    const StartOptions& options = {});

struct WatchedStart {
    bool started = false;          // false: errno says why, as start()
    std::optional<int> endedWith;  // as wait(): set when it ended within the watch
};

// startDetached, then the program watched for up to watch: one that ends
// in that time is reaped and its status told (a program the system's loader
// could not run ends so, with 127); one still running is left to run and
// reaped in the background.
OUR_PLATFORM_API WatchedStart startDetached(const std::vector<std::string>& argv,
                                            Milliseconds watch, const StartOptions& options = {});

// Exit status of a child we started: the exit code, or 128 + signal number.
// nullopt when it is still running after timeout (it keeps running).
OUR_PLATFORM_API std::optional<int> wait(pid_t child, Milliseconds timeout);

struct Captured {
    bool started = false;
    bool timedOut = false;  // the child was killed at the time-out
    int exitCode = -1;      // as wait()
    std::string output;     // standard output, and standard error when merged
};

// Runs a program to its end and collects its output; a child still running at
// the time-out is killed.
OUR_PLATFORM_API Captured capture(const std::vector<std::string>& argv, Milliseconds timeout,
                                  const StartOptions& options = {}, bool mergeStderr = true);

// Processes of the current user whose executable has this base name (the
// whole name, not the kernel's 15-character comm). The caller is left out.
OUR_PLATFORM_API std::vector<pid_t> findByName(std::string_view baseName);

// Processes of the current user running exactly this executable.
OUR_PLATFORM_API std::vector<pid_t> findByPath(const std::filesystem::path& executable);

OUR_PLATFORM_API bool isRunning(std::string_view baseName);

// The calling process.
OUR_PLATFORM_API pid_t currentId();

// Asks each process to end (SIGTERM), waits up to grace, then kills what is
// left (SIGKILL). Returns true when all of them have ended.
OUR_PLATFORM_API bool stop(const std::vector<pid_t>& pids, Milliseconds grace);

// stop(findByName(baseName), grace).
OUR_PLATFORM_API bool stopByName(std::string_view baseName, Milliseconds grace);

}  // namespace platform::process
