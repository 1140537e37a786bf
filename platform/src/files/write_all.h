// The one write loop of the layer: all of the bytes, or why not.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// Calls write(done) (a write of what is left from done on, answering as
// write(2) does) until length bytes are taken; done counts them. A write that
// takes nothing is the target's failure (EIO): a FUSE driver or a network
// file system that answers so would hold the loop for good. A stop, where the
// caller has one, is looked at before each write (ECANCELED). 0 or an errno.
template <typename Write>
int writeAll(size_t length, size_t& done, Write write, const std::atomic<char>* stop = nullptr) {
    while (done < length) {
        if (stop && stop->load(std::memory_order_relaxed) != 0) return ECANCELED;
        const ssize_t n = write(done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// All of data to fd at its position; errno tells the failure too.
inline int writeAll(int fd, std::string_view data) {
    size_t done = 0;
    const int err = writeAll(data.size(), done, [&](size_t at) {
        return ::write(fd, data.data() + at, data.size() - at);
    });
    if (err != 0) errno = err;
    return err;
}

// All of length bytes of data to fd at offset; done counts what was taken.
inline int writeAllAt(int fd, const void* data, size_t length, uint64_t offset, size_t& done,
                      const std::atomic<char>* stop = nullptr) {
    const auto* bytes = static_cast<const char*>(data);
    return writeAll(
        length, done,
        [&](size_t at) { return ::pwrite(fd, bytes + at, length - at, off_t(offset + at)); }, stop);
}

}  // namespace platform
