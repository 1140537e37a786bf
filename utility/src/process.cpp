// Thin adaptations of the process functions onto the platform runner.
#include "utility/process.h"

#include "platform/process.h"

namespace utility {
namespace {

// Grace a process gets to end by itself before it is killed.
constexpr std::chrono::milliseconds kStopGrace{1000};

// Only space and tab separate arguments; any other control character stays inside its argument.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

// Empty or all-blank input gives an empty vector; otherwise the program name comes first even when
// empty, so `"" a` gives {"", "a"}.
std::vector<std::string> splitCommandLine(const std::string& commandLine) {
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = commandLine.size();
    while (i < n && isBlank(commandLine[i])) ++i;
    if (i >= n) return args;

    // The program name: backslashes are plain characters there.
    std::string program;
    if (commandLine[i] == '"') {
        ++i;
        while (i < n && commandLine[i] != '"') program.push_back(commandLine[i++]);
        if (i < n) ++i;
    } else {
        while (i < n && !isBlank(commandLine[i])) program.push_back(commandLine[i++]);
    }
    args.push_back(std::move(program));

    for (;;) {
        while (i < n && isBlank(commandLine[i])) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !isBlank(commandLine[i]))) {
            if (commandLine[i] == '\\') {
                size_t slashes = 0;
                while (i < n && commandLine[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                // Three backslashes before a quote give one backslash and a literal quote; two
                // give one backslash, and the quote then toggles quoting.
                if (i < n && commandLine[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (commandLine[i] == '"') {
                // Inside quotes a doubled quote gives one literal quote and quoting stays on, so
                // `"a""b"` yields a"b.
                if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.push_back(commandLine[i++]);
            }
        }
        // An argument written as `""` still pushes an empty string.
        args.push_back(std::move(arg));
    }
    return args;
}

int runProcess(const std::vector<std::string>& argv) {
    auto pid = platform::process::start(argv);
    if (!pid) return 1;
    // No overall time-out: the caller waits for the child, as it asked.
    for (;;) {
        // wait gives an empty optional while the child runs, so the loop polls again each second.
        if (auto code = platform::process::wait(*pid, std::chrono::milliseconds(1000))) {
            return *code;
        }
    }
}

int runProcess(const std::string& commandLine) {
    return runProcess(splitCommandLine(commandLine));
}

int runProcessCapture(const std::vector<std::string>& argv, std::string* output,
                      std::chrono::milliseconds timeout) {
    auto run = platform::process::capture(argv, timeout);
    if (!run.started) return 1;
    // Output is appended after whatever *output held; a null pointer drops it, and a failed start
    // writes nothing.
    if (output) output->append(run.output);
    // A run cut off by the time-out returns kStillActive, not an exit code.
    return run.timedOut ? kStillActive : run.exitCode;
}

int runProcessCapture(const std::string& commandLine, std::string* output,
                      std::chrono::milliseconds timeout) {
    return runProcessCapture(splitCommandLine(commandLine), output, timeout);
}

bool isProcessRunning(const std::string& exeName) {
    return platform::process::isRunning(exeName);
}

void killProcess(const std::string& exeName) {
    platform::process::stopByName(exeName, kStopGrace);
}

}  // namespace utility
