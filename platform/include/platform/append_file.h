// Appending to shared text files (logs) from several processes at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "bytes/export.h"

namespace platform {

// Opens the file for appending (creating it with mode 0600; an existing file
// that group or others may read is narrowed to that, where it is ours: a log
// is for its user only), writes data in a single write() and closes it. With O_APPEND the kernel
// places each write at the end as a whole, so lines of two processes never tear. Empty data only
// creates the file. False when it cannot be opened or written.
OUR_PLATFORM_API bool appendToFile(const std::filesystem::path& path, std::string_view data);

// The same appends for a writer that appends often (the log): the file stays
// open between them, and every append is one write() on an O_APPEND
// descriptor, with nothing kept back in this process. Before each append it
// makes sure that the open file is still the one under its path: a removed
// file is made anew, one renamed away (rotated) or replaced is left to its new
// name and the path opened again, a widened mode is narrowed; so the next
// append after such a change goes where the path now leads. What it looks at
// is an inotify watch on the file's folder, one poll() that answers at once
// while nothing in the folder changed; only then is the file itself looked at
// (fstat, stat). A change above the folder (a parent renamed) is seen by a
// look at the path once per recheck interval, until which appends go on into
// the file where it now lies. Without a watch (none to be had, or asked for
// none) each append looks at the open file (fstat), and at the path once per
// recheck interval. A process made by fork() makes a watch of its own.
//
// Its user locks: append() and close() alone, appendToOpen() on several
// threads at once (a shared lock), so that threads do not wait for each
// other's writes.
class OUR_PLATFORM_API AppendingFile {
  public:
    enum class Appended { kWritten, kFailed, kNotOpen };
    enum class Watch { folder, none };

    explicit AppendingFile(std::chrono::milliseconds recheck = std::chrono::seconds(1),
                           Watch watch = Watch::folder)
        : recheck_(recheck), watchKind_(watch) {}
    ~AppendingFile();
    AppendingFile(const AppendingFile&) = delete;
    AppendingFile& operator=(const AppendingFile&) = delete;

    // As appendToFile, into path.
    bool append(const std::string& path, std::string_view data);
    // Appends only when path is the file held open and nothing says it
    // changed; else kNotOpen, and append() has to look (and open).
    Appended appendToOpen(const std::string& path, std::string_view data) const;
    // Whether path is the file held open (it may have been removed since).
    bool isOpenAt(const std::string& path) const { return fd_ >= 0 && path == path_; }
    void close();

  private:
    // Shared: true when the open file is known to be still there under path_.
    bool stillThere() const;
    // Alone: reads what the watch saw; the file and its path are looked at
    // when it saw something.
    bool lookedAt();
    bool intact() const;  // not removed; its mode narrowed
    bool pathLeadsHere() const;
    bool pathDue() const;
    bool open(const std::string& path);
    void watchFolderOf(const std::string& path);
    bool drainWatch();
    void closeWatch();
    bool watching() const;

    const std::chrono::milliseconds recheck_;
    const Watch watchKind_;
    std::string path_;
    int fd_ = -1;
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
    // Steady-clock time of the last path check that found the file.
    mutable std::atomic<int64_t> checked_{0};
    // The inotify instance and its watch on the folder (-1: none), and the
    // fork() generation they were made in.
    int notify_ = -1;
    int folderWatch_ = -1;
    unsigned forks_ = 0;
};

// True when the process's standard output is a terminal.
OUR_PLATFORM_API bool stdoutIsTerminal();

}  // namespace platform
