/*
 * Serves an archive held in memory to minizip through its I/O callback table. The constructor
 * fills the table with static callbacks and passes this object as the opaque pointer; openFile
 * hands the same object back as the stream, so read, tell and seek cast it back and share one
 * position, pos_. Writing is refused, while close and error do nothing.
 */
#include "bytes/zip_memory.h"

#include <algorithm>
#include <cstring>

namespace bytes {

ZipMemory::ZipMemory(const char* data, uint64_t size) : data_(data), size_(size) {
    io_.zopen64_file = openFile;
    io_.zread_file = read;
    io_.zwrite_file = write;
    io_.ztell64_file = tell;
    io_.zseek64_file = seek;
    io_.zclose_file = close;
    io_.zerror_file = error;
    io_.opaque = this;
}

unzFile ZipMemory::open() {
    // An empty buffer returns null without asking minizip to open anything.
    if (size_ == 0) return nullptr;
    return unzOpen2_64("", &io_);
}

voidpf ZipMemory::openFile(voidpf opaque, const void*, int mode) {
    // Read only: the bytes are the caller's.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    auto* m = static_cast<ZipMemory*>(opaque);
    // Each open starts reading at the first byte.
    m->pos_ = 0;
    return m;
}

uLong ZipMemory::read(voidpf, voidpf stream, void* buf, uLong size) {
    auto* m = static_cast<ZipMemory*>(stream);
    // Reads are clamped to the bytes left, so a read at the end copies nothing and returns 0.
    const uint64_t n = std::min<uint64_t>(size, m->size_ - m->pos_);
    if (n) std::memcpy(buf, m->data_ + m->pos_, n);
    m->pos_ += n;
    return static_cast<uLong>(n);
}

uLong ZipMemory::write(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T ZipMemory::tell(voidpf, voidpf stream) {
    return static_cast<ZipMemory*>(stream)->pos_;
}

long ZipMemory::seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* m = static_cast<ZipMemory*>(stream);
    uint64_t base = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            base = 0;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            base = m->pos_;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            base = m->size_;
            break;
        default:
            return -1;
    }
    // Comparing against size_ - base cannot overflow; for example, with size 100 and position 90,
    // a current-relative offset of 20 exceeds 10 and fails, while landing exactly at the end
    // passes.
    if (offset > m->size_ - base) return -1;
    m->pos_ = base + offset;
    return 0;
}

int ZipMemory::close(voidpf, voidpf) {
    return 0;
}

int ZipMemory::error(voidpf, voidpf) {
    return 0;
}

}  // namespace bytes
