// Whole-file writes: a temporary file beside the target, fsync, rename.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bytes/export.h"
#include "platform/status.h"

namespace platform {

// A file written whole that is too large to hold in memory: the bytes go to a
// temporary file beside the target, and commit() puts them in place. Until
// then the target is untouched; a writer that is not committed removes its
// temporary file.
class OUR_PLATFORM_API AtomicFileWriter {
  public:
    // mode applies to a new file; an existing target keeps its mode unless
    // forceMode is set.
    static Result<std::unique_ptr<AtomicFileWriter>> create(const std::filesystem::path& path,
                                                            mode_t mode = 0644,
                                                            bool forceMode = false);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Appends all of data (interrupted writes are resumed).
    Status write(const void* data, size_t length);
    // Data on the device, the file closed and renamed over the target.
    Status commit();

  private:
    AtomicFileWriter(std::filesystem::path target, std::string temp, int fd)
        : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
    std::filesystem::path target_;
    std::string temp_;
    int fd_;
};

// Replaces path with content. A reader sees the old file or the new one,
// never a part. mode applies to a new file; an existing file keeps its mode
// unless forceMode is set. A failure's error is the errno of the step that
// failed, its message the file, that step and the errno's text.
OUR_PLATFORM_API Status writeFileAtomic(const std::filesystem::path& path, std::string_view content,
                                        mode_t mode = 0644, bool forceMode = false);

// Whole content of a file. A failure's error is the errno, its message the
// file and the errno's text.
OUR_PLATFORM_API Result<std::string> readFile(const std::filesystem::path& path);

// Whole content of a settings file that anyone may have put in its place: read
// only when it is a regular file of at most maxBytes, so a device, a FIFO or a
// huge file neither hangs nor exhausts the reader. A failure's error is the
// errno (ENOENT missing, EINVAL not a regular file, EFBIG too large, or the
// open/read error), its message the file and the errno's text.
OUR_PLATFORM_API Result<std::string> readRegularFile(const std::filesystem::path& path,
                                                     size_t maxBytes);

}  // namespace platform
