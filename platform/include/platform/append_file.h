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
// descriptor, with nothing kept back in this process. Before each append one
// fstat() looks whether the open file was removed (the file is then made
// anew, so no line goes into a removed file) or its mode widened (narrowed
// again); whether the path still names the open file (it was renamed away,
// rotated) is looked at once per recheck interval, and lines written
// meanwhile are in the renamed file. Another path opens that one.
//
// Its user locks: append() and close() alone, appendToOpen() on several
// threads at once (a shared lock), so that threads do not wait for each
// other's writes.
class OUR_PLATFORM_API AppendingFile {
  public:
    enum class Appended { kWritten, kFailed, kNotOpen };

    explicit AppendingFile(std::chrono::milliseconds recheck = std::chrono::seconds(1))
        : recheck_(recheck) {}
    ~AppendingFile();
    AppendingFile(const AppendingFile&) = delete;
    AppendingFile& operator=(const AppendingFile&) = delete;

    // As appendToFile, into path.
    bool append(const std::string& path, std::string_view data);
    // Appends only when path is the file held open and still there; else
    // kNotOpen, and append() has to open it.
    Appended appendToOpen(const std::string& path, std::string_view data) const;
    // Whether path is the file held open (it may have been removed since).
    bool isOpenAt(const std::string& path) const { return fd_ >= 0 && path == path_; }
    void close();

  private:
    // Whether the open file is still there under path_, narrowing its mode.
    bool stillThere() const;

    const std::chrono::milliseconds recheck_;
    std::string path_;
    int fd_ = -1;
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
    // Steady-clock time of the last path check that found the file.
    mutable std::atomic<int64_t> checked_{0};
};

// True when the process's standard output is a terminal.
OUR_PLATFORM_API bool stdoutIsTerminal();

}  // namespace platform
