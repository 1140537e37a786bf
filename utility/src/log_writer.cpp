// The daily log writer. Compiled twice: the normal build, and the updater's
// (UTILITY_LOG_SILENT), which takes the lock and writes nothing.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "internal.h"
#include "log_format.h"
#include "platform/append_file.h"
#include "utility/files.h"
#include "utility/log.h"

namespace utility {
namespace {

// Constant-initialised, so it is ready before any code of the program runs.
std::mutex g_logLock;

}  // namespace

#ifdef UTILITY_LOG_SILENT

void writeLogLine(int, unsigned, const char*, int, const char*) {
    std::lock_guard<std::mutex> lock(g_logLock);
}

#else

void writeLogLine(int channel, unsigned level, const char* function, int line, const char* text) {
    std::lock_guard<std::mutex> lock(g_logLock);
    const std::string folder = logfmt::folder(internal::logRoot(), channel);
    if (!isDirectory(folder)) createDirectoryTree(folder);

    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);

    const std::string file = logfmt::fileName(folder, local);
    const std::string lineText =
        logfmt::line(local, static_cast<int>(ms % 1000), level, function, line, text);
    // A debug line still opens (and so creates) the day's file.
    const bool written = platform::appendToFile(file, level == LOG_DEBUG ? "" : lineText);
    if (!written) return;

    if (platform::stdoutIsTerminal()) {
        const char* colour = logfmt::colour(level);
        if (*colour) {
            std::fprintf(stdout, "%s%s\033[0m", colour, lineText.c_str());
        } else {
            std::fputs(lineText.c_str(), stdout);
        }
        std::fflush(stdout);
    }
}

#endif

}  // namespace utility
