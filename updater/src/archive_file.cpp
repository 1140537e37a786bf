/*
 * Serves minizip's 64-bit file function table from one stdio stream, so that minizip's many small
 * reads and seeks are answered from at most two 64 KiB windows. open() hands the table to minizip,
 * which calls back through openFile, read, seek, tell, close and error; each of these finds this
 * object through opaque or stream. A seek only moves position_, and read() copies from whichever
 * window holds that position, filling a window through readAt only when none does. openForViews
 * attaches the file without minizip and uses a single window for view(). openError_ and error_
 * carry errno back to open(), since minizip reports only that a call failed.
 */
#include "archive_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace updater {

// opaque is this object and openFile returns it as the stream, so every static callback casts
// stream back to ArchiveFile.
ArchiveFile::ArchiveFile() {
    io_.zopen64_file = openFile;
    io_.zread_file = read;
    io_.zwrite_file = write;
    io_.ztell64_file = tell;
    io_.zseek64_file = seek;
    io_.zclose_file = close;
    io_.zerror_file = error;
    io_.opaque = this;
}

ArchiveFile::~ArchiveFile() {
    if (file_) std::fclose(file_);
}

platform::Result<unzFile> ArchiveFile::open(const std::string& path) {
    using R = platform::Result<unzFile>;
    // Both are cleared so that a failure reports only this call's errno; a file that opens but
    // holds no central directory leaves both at zero and gets the EINVAL message.
    openError_ = 0;
    error_ = 0;
    if (unzFile handle = unzOpen2_64(path.c_str(), &io_)) return R::of(handle);
    // openError_ comes first because it says why the file itself could not be opened, while error_
    // is a later read failure.
    const int error = openError_ != 0 ? openError_ : error_;
    if (error != 0) return R::failure(error, std::strerror(error));
    return R::failure(EINVAL, "no zip archive: its directory at the end is missing or damaged");
}

bool ArchiveFile::openForViews(const std::string& path) {
    if (!attach(path.c_str())) return false;
    // Views go along the file: one window does, made here, on the thread
    // that opens.
    oneWindow_ = true;
    // Only windows_[0] is allocated, and windowAt searches and refills only that one while
    // oneWindow_ is set.
    windows_[0].bytes = std::make_unique<char[]>(kWindow);
    return true;
}

voidpf ArchiveFile::openFile(voidpf opaque, const void* name, int mode) {
    // Only a read-only open is accepted; any write mode gets null.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    auto* f = static_cast<ArchiveFile*>(opaque);
    if (!name || !f->attach(static_cast<const char*>(name))) return nullptr;
    return f;
}

bool ArchiveFile::attach(const char* path) {
    // Each object holds one file at a time: a second attach, from minizip or from openForViews,
    // fails with EBUSY and keeps the first file.
    if (file_) {
        openError_ = EBUSY;
        return false;
    }
    std::error_code ec;
    // The size is taken before opening, so later reads and seeks are bounded by size_ without
    // asking the stream.
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        openError_ = ec.value();
        return false;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        openError_ = errno;
        return false;
    }
    // A window is read whole in one call, with no copy through a buffer.
    std::setvbuf(file, nullptr, _IONBF, 0);
    file_ = file;
    size_ = size;
    position_ = 0;
    filePosition_ = 0;
    error_ = 0;
    // Windows from an earlier file, attached again after close(), would otherwise be served as
    // this file's bytes.
    for (Window& w : windows_) w.length = 0;
    return true;
}

bool ArchiveFile::readAt(uint64_t position, char* to, size_t size, size_t& got) {
    got = 0;
    // The seek is skipped when the stream already stands at position, so windows that follow one
    // another along the file are read without a seek.
    if (position != filePosition_ &&
        std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0) {
        error_ = errno;
        return false;
    }
    got = std::fread(to, 1, size, file_);
    // A short read at end of file is not an error: got is below size, ferror is clear, and the
    // result is true.
    filePosition_ = position + got;
    if (got < size && std::ferror(file_)) {
        error_ = errno;
        std::clearerr(file_);
        filePosition_ = UINT64_MAX;  // unknown: seek before the next read
        return false;
    }
    // The end-of-file flag is cleared here, because a later read whose position already matches
    // skips the fseek that would otherwise clear it.
    std::clearerr(file_);
    return true;
}

ArchiveFile::Window* ArchiveFile::windowAt(uint64_t position) {
    Window* const end = oneWindow_ ? windows_ + 1 : std::end(windows_);
    Window* w = std::find_if(std::begin(windows_), end, [&](const Window& w) {
        return w.length && position >= w.start && position - w.start < w.length;
    });
    if (w == end) {
        // The window used longest ago, so the other keeps what was read last.
        w = std::min_element(std::begin(windows_), end, [](const Window& a, const Window& b) {
            return a.lastUse < b.lastUse;
        });
        // Buffers are made on first use, so a reader that stays inside one window allocates only
        // one.
        if (!w->bytes) w->bytes = std::make_unique<char[]>(kWindow);
        // length is zeroed before the read, so a failed read leaves this window empty instead of
        // holding stale bytes under its old start.
        w->length = 0;
        size_t got = 0;
        // got == 0 means the position is at or past the end; windowAt then returns null with
        // error_ still zero.
        if (!readAt(position, w->bytes.get(), kWindow, got) || got == 0) return nullptr;
        w->start = position;
        w->length = got;
    }
    // Each use stamps a rising counter, and min_element picks the smallest stamp: with windows
    // last used at 3 and 8, a miss refills the one stamped 3.
    w->lastUse = ++uses_;
    return w;
}

bool ArchiveFile::view(uint64_t position, const char*& data, size_t& length) {
    length = 0;
    // With no file, or at or past the end, view() succeeds with length 0, so a caller loops until
    // it gets no bytes.
    if (!file_ || position >= size_) return true;
    const Window* w = windowAt(position);
    // A null window is either a read error, with error_ set, which gives false, or the end of
    // data, which gives true with length 0.
    if (!w) return error_ == 0;
    data = w->bytes.get() + (position - w->start);
    // The length runs to the end of the window: at start + 1000 in a full window it is 65536 -
    // 1000 = 64536 bytes.
    length = static_cast<size_t>(w->start + w->length - position);
    return true;
}

uLong ArchiveFile::read(voidpf, voidpf stream, void* buf, uLong size) {
    auto* f = static_cast<ArchiveFile*>(stream);
    char* to = static_cast<char*>(buf);
    size_t done = 0;
    // Copying stops at size_, so a read past the end returns fewer bytes, possibly none.
    while (done < size && f->position_ < f->size_) {
        const Window* w = f->windowAt(f->position_);
        if (!w) break;
        // At most the rest of the current window is copied; the loop then fetches the next window,
        // so a request that crosses a window boundary uses two windows.
        const size_t n = std::min<uint64_t>(size - done, w->start + w->length - f->position_);
        std::memcpy(to + done, w->bytes.get() + (f->position_ - w->start), n);
        f->position_ += n;
        done += n;
    }
    return static_cast<uLong>(done);
}

// Every write reports 0 bytes written.
uLong ArchiveFile::write(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T ArchiveFile::tell(voidpf, voidpf stream) {
    return static_cast<ArchiveFile*>(stream)->position_;
}

// As fseeko: any position from the start on, past the end too (a read
// there finds nothing).
long ArchiveFile::seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* f = static_cast<ArchiveFile*>(stream);
    uint64_t base = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            base = 0;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            base = f->position_;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            base = f->size_;
            break;
        default:
            return -1;
    }
    // The sum wraps modulo 2^64 and is then read as signed: a result that reads as negative is
    // refused with -1, and any other becomes the position, even one past size_.
    const auto moved = static_cast<int64_t>(base + offset);
    if (moved < 0) return -1;
    f->position_ = static_cast<uint64_t>(moved);
    return 0;
}

int ArchiveFile::close(voidpf, voidpf stream) {
    auto* f = static_cast<ArchiveFile*>(stream);
    // file_ is set to null so that the destructor does not close the stream a second time and a
    // later attach is allowed.
    const int rc = std::fclose(f->file_);
    f->file_ = nullptr;
    return rc;
}

int ArchiveFile::error(voidpf, voidpf stream) {
    // The errno kept from the last failed read, or 0 when no read has failed.
    return static_cast<ArchiveFile*>(stream)->error_;
}

}  // namespace updater
