// An archive file for minizip to read through its I/O function table, in a
// few large windows.
#pragma once

#include <unzip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/status.h"

namespace updater {

// minizip asks for small pieces (a header, 16 KiB of data) and seeks before
// each, between the central directory and the entry it reads; through a
// buffered stream that is a seek and a read call for every few KiB. Here a
// seek only moves the position, and the file is read once per window: one
// window stays on the central directory while the other moves along the
// entries' data.
// This object must outlive the handle that open() returns.
class ArchiveFile {
  public:
    ArchiveFile();
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    // minizip's handle over the file; the failure says what the system
    // refused (its errno), or that the file holds no archive (EINVAL).
    platform::Result<unzFile> open(const std::string& path);
    // The file for view() alone, without minizip: a second reader of an
    // archive that another thread reads at the same time.
    bool openForViews(const std::string& path);

    // The file's bytes from position on, as many as one window holds: none
    // past the end. They stay valid until the next read or view. False on a
    // read error (errno).
    bool view(uint64_t position, const char*& data, size_t& length);

    static constexpr size_t kWindow = 64 << 10;

  private:
    struct Window {
        std::unique_ptr<char[]> bytes;
        uint64_t start = 0;
        size_t length = 0;
        uint64_t lastUse = 0;
    };

    static voidpf openFile(voidpf opaque, const void* name, int mode);
    static uLong read(voidpf opaque, voidpf stream, void* buf, uLong size);
    static uLong write(voidpf opaque, voidpf stream, const void* buf, uLong size);
    static ZPOS64_T tell(voidpf opaque, voidpf stream);
    static long seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
    static int close(voidpf opaque, voidpf stream);
    static int error(voidpf opaque, voidpf stream);

    bool attach(const char* path);
    // Reads up to size bytes at position into to; false on a read error.
    bool readAt(uint64_t position, char* to, size_t size, size_t& got);
    // The window that holds position, filled from the file when none does;
    // null on a read error or past the end.
    Window* windowAt(uint64_t position);

    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;
    uint64_t position_ = 0;      // minizip's
    uint64_t filePosition_ = 0;  // the stream's
    int error_ = 0;
    int openError_ = 0;  // why attach() failed: minizip keeps no errno
    uint64_t uses_ = 0;
    bool oneWindow_ = false;
    Window windows_[2];
    zlib_filefunc64_def io_{};
};

}  // namespace updater
