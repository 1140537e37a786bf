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

LogLines::~LogLines() = default;

void LogLines::add(unsigned, const char*, int, const char*) {}

void LogLines::write() {
    std::lock_guard<std::shared_mutex> lock(g_logLock);
}

#else

namespace {

// The local time of a moment in milliseconds. The calendar time of the last
// second is kept per thread: lines come many to a second.
std::tm localTimeOf(int64_t ms) {
    thread_local std::time_t second = -1;
    thread_local std::tm local{};
    const std::time_t now = static_cast<std::time_t>(ms / 1000);
    if (now != second) {
        localtime_r(&now, &local);
        second = now;
    }
    return local;
}

// Appends data to a channel's day file in one write; false when it could
// not be written.
bool appendToDayFile(int channel, const std::string& root, const std::string& folder,
                     const std::string& file, std::string_view data) {
    using Appended = platform::AppendingFile::Appended;
    Appended appended = Appended::kNotOpen;
    {
        std::shared_lock<std::shared_mutex> shared(g_logLock);
        const auto& files = openFiles();
        const auto it = files.find(channel);
        if (it != files.end()) appended = it->second.appendToOpen(file, data);
    }
    if (appended != Appended::kNotOpen) return appended == Appended::kWritten;
    std::lock_guard<std::shared_mutex> lock(g_logLock);
    platform::AppendingFile& open = openFiles()[channel];
    // The folder is looked at before a day file is first opened, and
    // again when the file could not be opened (the folder was removed
    // meanwhile); a failed write is not repeated.
    if (!open.isOpenAt(file)) makePrivateFolder(root, folder);
    if (open.append(file, data)) return true;
    if (open.isOpenAt(file)) return false;
    makePrivateFolder(root, folder);
    return open.append(file, data);
}

// One call per line: stdio keeps a line and its colour together.
void show(unsigned level, const std::string& line) {
    const char* colour = logfmt::colour(level);
    if (*colour) {
        std::fprintf(stdout, "%s%s\033[0m", colour, line.c_str());
    } else {
        std::fputs(line.c_str(), stdout);
    }
    std::fflush(stdout);
}

}  // namespace

void writeLogLine(int channel, unsigned level, const char* function, int line, const char* text) {
    LogLines lines(channel);
    lines.add(level, function, line, text);
    lines.write();
}

LogLines::~LogLines() {
    // Also while an exception unwinds the stack: a line lost is better than
    // an exception out of a destructor.
    try {
        write();
    } catch (...) {
    }
}

// The line is made here, before any lock is taken: threads wait only for
// each other's writes.
void LogLines::add(unsigned level, const char* function, int line, const char* text) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::tm local = localTimeOf(ms);
    const int day = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
    if (day != day_) {
        write();
        root_ = internal::logRoot();
        folder_ = logfmt::folder(root_, channel_);
        file_ = logfmt::fileName(folder_, local);
        day_ = day;
    }
    std::string made =
        logfmt::line(local, static_cast<int>(ms % 1000), level, function, line, text);
    const bool shown = stdoutIsTerminal();
    // A debug line is not written, but still opens (and so creates) the day's file.
    if (level != LOG_DEBUG) {
        if (text_.empty() && !shown) {
            text_ = std::move(made);
        } else {
            text_ += made;
        }
    }
    if (shown) shown_.emplace_back(level, std::move(made));
}

void LogLines::write() {
    if (day_ < 0) return;
    const bool written = appendToDayFile(channel_, root_, folder_, file_, text_);
    day_ = -1;
    text_.clear();
    if (written) {
        for (const auto& [level, line] : shown_) show(level, line);
    }
    shown_.clear();
}

#endif

}  // namespace utility
