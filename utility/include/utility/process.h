// Child processes for the management programs: start and wait, start and
// capture, test and stop by executable name. Never through a shell.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "utility/export.h"

namespace utility {

// The exit code a captured run reports when the child had not ended by the
// time-out (it is stopped then).
inline constexpr int kStillActive = 259;
inline constexpr std::chrono::milliseconds kCaptureTimeout{60000};

// Splits a command line into arguments by the Windows rules: blanks separate
// arguments outside double quotes; 2n backslashes before a quote give n and
// the quote toggles quoting, 2n+1 give n and a literal quote; "" inside
// quotes is a literal quote. The first argument ends at the first blank or,
// when it begins with a quote, at the next quote.
OUR_UTILITY_API std::vector<std::string> splitCommandLine(const std::string& commandLine);

// Starts the program and waits for its end; its exit code, or 1 when it
// cannot be started (callers cannot tell that from an exit code of 1).
OUR_UTILITY_API int runProcess(const std::string& commandLine);
OUR_UTILITY_API int runProcess(const std::vector<std::string>& argv);

// As runProcess, with standard output and error appended to *output (which
// may be null). A child still running at the time-out is stopped and
// kStillActive returned.
OUR_UTILITY_API int runProcessCapture(const std::string& commandLine, std::string* output,
                                      std::chrono::milliseconds timeout = kCaptureTimeout);
OUR_UTILITY_API int runProcessCapture(const std::vector<std::string>& argv, std::string* output,
                                      std::chrono::milliseconds timeout = kCaptureTimeout);

// Another process of the current user whose executable has exactly this file
// name (case-sensitive, no folder).
OUR_UTILITY_API bool isProcessRunning(const std::string& exeName);

// Ends every such process: asked first, forced after a short grace.
OUR_UTILITY_API void killProcess(const std::string& exeName);

}  // namespace utility
