// Start-up of the utility library and the daily log writer.
//
// The state below exists once in a process (libOurUtility.so): the program,
// its router and its plugin share one log root, one lock and one open day
// file. Other processes append to the same day file, each a whole line at a
// time.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "utility/export.h"

namespace utility {

// Log levels; the name of each is written into the line. Debug lines are
// shown on a terminal but never written to the file.
enum LogLevel : unsigned {
    LOG_TRACE = 0,     // 跟踪
    LOG_DEBUG = 1,     // 调试
    LOG_INFO = 2,      // 信息
    LOG_WARNING = 3,   // 警告
    LOG_ERROR = 4,     // 错误
    LOG_NOTICE = 5,    // 提醒
    LOG_CRITICAL = 6,  // 严重
};

// The program's start-up: reads the program's folder and name, makes the
// folder the current directory, sets the C locale from the environment,
// creates the global AES cipher (once), points the log root at the program
// folder and sends the keys file's notices to the log. Safe to call again;
// later calls keep the cipher.
OUR_UTILITY_API void initUtilityLibrary();

// A library's start-up (the router's, the plugin's): initUtilityLibrary
// unless the library was set up in this process already, by the program or
// another library; then nothing at all. So a library that a host loads
// leaves the host's current directory, locale and log root as they are, and
// sets no locale while the host's threads run.
OUR_UTILITY_API void initUtilityLibraryOnce();

// The program's folder, ending with "/"; its file name without a
// three-letter extension.
OUR_UTILITY_API std::string getAppDir();
OUR_UTILITY_API std::string getAppName();

// Folder under which "log" is made; taken as given (no separator added).
OUR_UTILITY_API void setLogRoot(const std::string& root);

// Appends one line to <root>/log/log_YYYYMMDD.txt (channel -1) or to
// <root>/log/NN/log_YYYYMMDD.txt (channel NN >= 0), and shows it on the
// terminal when the standard output is one. Thread-safe; never fails loudly.
// The day file stays open between lines: one that was removed is made anew
// at the next line, and one renamed away (rotated) or replaced leaves the
// next line to the file under its name (a folder renamed above the log
// folder: within a second). Each line is one write(): what was written is in
// the file, also if the process is killed right after.
// The updater's build (target utility_nolog) writes nothing at all.
OUR_UTILITY_API void writeLogLine(int channel, unsigned level, const char* function, int line,
                                  const char* text);

// Lines known together (a request's lines before its work starts, or before
// its reply leaves), written as writeLogLine writes one, but all in one
// write(): one system call, and kept together beside other threads' and
// processes' lines. A line is made and stamped when it is added and reaches
// the file at write() or at the end of the object; so write() before
// anything that may take long or log by itself. For one thread.
class OUR_UTILITY_API LogLines {
  public:
    explicit LogLines(int channel = -1) : channel_(channel) {}
    ~LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    void add(unsigned level, const char* function, int line, const char* text);
    // Writes what was added (a line of another day first writes those before
    // it); empty afterwards.
    void write();

  private:
    const int channel_;
    std::string root_;    // where the first line's day file is, and which
    std::string folder_;  // day file it is
    std::string file_;
    int day_ = -1;      // that day as year * 10000 + month * 100 + day; -1: no line
    std::string text_;  // the lines for the file
    std::vector<std::pair<unsigned, std::string>> shown_;  // the lines for a terminal
};

}  // namespace utility
