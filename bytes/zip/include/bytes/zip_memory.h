// An archive held in memory, for minizip to read through its I/O function table.
#pragma once

#include <unzip.h>

#include <cstdint>

namespace bytes {

// The bytes and this object must outlive the handle that open() returns.
class ZipMemory {
  public:
    ZipMemory(const char* data, uint64_t size);
    ZipMemory(const ZipMemory&) = delete;
    ZipMemory& operator=(const ZipMemory&) = delete;

    // minizip's handle over the bytes; null when they hold no archive.
    unzFile open();

  private:
    static voidpf openFile(voidpf opaque, const void* name, int mode);
    static uLong read(voidpf opaque, voidpf stream, void* buf, uLong size);
    static uLong write(voidpf opaque, voidpf stream, const void* buf, uLong size);
    static ZPOS64_T tell(voidpf opaque, voidpf stream);
    static long seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
    static int close(voidpf opaque, voidpf stream);
    static int error(voidpf opaque, voidpf stream);

    const char* data_;
    uint64_t size_;
    uint64_t pos_ = 0;
    zlib_filefunc64_def io_{};
};

}  // namespace bytes
