// The daily log writer. Compiled twice: the normal build, and the updater's
// (UTILITY_LOG_SILENT), which takes the lock and writes nothing.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "internal.h"
#include "log_format.h"
#include "platform/append_file.h"
#include "utility/files.h"
#include "utility/log.h"

namespace utility {
namespace {

// Constant-initialised, so it is ready before any code of the program runs.
// Shared while lines are written into open files, exclusive to open one.
std::shared_mutex g_logLock;

#ifndef UTILITY_LOG_SILENT

// Makes the log folder (for a channel also its parent "log") and leaves it to
// its user alone (0700), also one an older build made wider. A folder's
// rights are looked at once per process, or again once it was made anew;
// under the log lock.
void makePrivateFolder(const std::string& root, const std::string& folder) {
    static std::set<std::string> done;
    if (!isDirectory(folder)) {
        createDirectoryTree(folder);
        done.erase(folder);
    }
    if (done.count(folder)) return;
    namespace fs = std::filesystem;
    for (const fs::path& made : {fs::path(root) / "log", fs::path(folder)}) {
        std::error_code ec;
        const fs::perms perms = fs::status(made, ec).permissions();
        if (!ec && (perms & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
            fs::permissions(made, fs::perms::owner_all, fs::perm_options::replace, ec);
        }
    }
    if (isDirectory(folder)) done.insert(folder);
}

// The day files in use, one per channel (-1 the main log), kept open between
// lines; changed under the exclusive log lock. Never destroyed, so that a
// line written while the process exits (a static's destructor) still finds
// it; the descriptors close with the process.
std::map<int, platform::AppendingFile>& openFiles() {
    static auto* files = new std::map<int, platform::AppendingFile>;
    return *files;
}

// Looked at once: a line per call would cost a system call each.
bool stdoutIsTerminal() {
    static const bool terminal = platform::stdoutIsTerminal();
    return terminal;
}

#endif

}  // namespace

#ifdef UTILITY_LOG_SILENT

void writeLogLine(int, unsigned, const char*, int, const char*) {
    std::lock_guard<std::shared_mutex> lock(g_logLock);
}

#else

void writeLogLine(int channel, unsigned level, const char* function, int line, const char* text) {
    // The line is made before the lock is taken: threads wait only for each
    // other's writes.
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    const std::string lineText =
        logfmt::line(local, static_cast<int>(ms % 1000), level, function, line, text);
    const std::string root = internal::logRoot();
    const std::string folder = logfmt::folder(root, channel);
    const std::string file = logfmt::fileName(folder, local);
    // A debug line still opens (and so creates) the day's file.
    const std::string_view data = level == LOG_DEBUG ? std::string_view() : lineText;

    using Appended = platform::AppendingFile::Appended;
    Appended appended = Appended::kNotOpen;
    {
        std::shared_lock<std::shared_mutex> shared(g_logLock);
        const auto& files = openFiles();
        const auto it = files.find(channel);
        if (it != files.end()) appended = it->second.appendToOpen(file, data);
    }
    bool written = appended == Appended::kWritten;
    if (appended == Appended::kNotOpen) {
        std::lock_guard<std::shared_mutex> lock(g_logLock);
        platform::AppendingFile& open = openFiles()[channel];
        // The folder is looked at before a day file is first opened, and
        // again when the file could not be opened (the folder was removed
        // meanwhile); a failed write is not repeated.
        if (!open.isOpenAt(file)) makePrivateFolder(root, folder);
        written = open.append(file, data);
        if (!written && !open.isOpenAt(file)) {
            makePrivateFolder(root, folder);
            written = open.append(file, data);
        }
    }
    if (!written) return;

    // One call per line: stdio keeps a line and its colour together.
    if (stdoutIsTerminal()) {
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
