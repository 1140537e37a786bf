// The copy of file_tree.h: one file to a temporary name beside its target,
// its data by the routes the two file systems carry.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "files/write_all.h"
#include "folders/file_times.h"
#include "folders/temporary_names.h"
#include "platform/file_tree.h"

namespace platform {
namespace {

// How the data of one copy moves: the kernel-side copies until the file
// systems refuse them, then the plain loop; and how far it got.
struct CopyRoute {
    bool range = true;
    bool sendfile = true;
    // Gaps before data are written as zeros: the target (fusefat) refuses
    // to make a file longer, or did so.
    bool fillGaps = false;
    bool ended = false;  // the source ended early: it is shorter than it was
    // The target refused a write past a file's end, or to make it longer by
    // truncating it.
    bool refusedPastEnd = false;
    uint64_t end = 0;  // the length written so far
    const std::atomic<char>* stop = nullptr;
    bool stopped() const { return stop && stop->load(std::memory_order_relaxed) != 0; }
};

// What a copy moves between two looks at its stop: a quarter of a second on
// a drive that takes 4 MB/s (fusefat), where one call of the kernel's copy
// would hold it for the whole file.
constexpr uint64_t kStopPiece = uint64_t{1} << 20;

// What a target answers for something it does not do, rather than for a
// failure of its own: to write past a file's end, to make a file there, ...
bool refusal(int err) {
    return err == EPERM || err == EACCES || err == EOPNOTSUPP;
}

// Whether the file system says it has no room for bytes more. fusefat tells
// a full volume by refusing a write (EPERM), and tells no sizes: none there
// either.
bool noRoomFor(int fd, uint64_t bytes) {
    struct statvfs fs {};
    if (::fstatvfs(fd, &fs) != 0) return false;
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < std::max<uint64_t>(bytes, 1);
}

// Writes zeros over [offset, end) of out.
int writeZeros(int out, uint64_t offset, uint64_t end, const Folder& to, const CopyRoute& route) {
    static const std::vector<char> zeros(size_t{128} << 10);  // a FUSE write's most
    while (offset < end) {
        if (!to.mediumPresent()) return kMediumGone;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(end - offset, zeros.size()));
        size_t done = 0;
        if (int err = writeAllAt(out, zeros.data(), want, offset, done, route.stop)) return err;
        offset += want;
    }
    return 0;
}

// Whether an in-kernel copy failed with err because the two file systems do
// not carry it, rather than on either file.
bool notCarried(int err) {
    return err == EXDEV || err == EINVAL || err == EOPNOTSUPP || err == ENOSYS || err == EBADF;
}

// Copies [offset, end) of in to the same place in out. Sets atSource when
// reading failed. The in-kernel copies do not say which file failed: where
// one fails on a file, the plain loop takes the range again, and reads and
// writes apart.
int copyRange(int in, int out, uint64_t offset, uint64_t end, uint64_t& copied, const Folder& from,
              const Folder& to, CopyRoute& route, bool& atSource) {
    constexpr uint64_t kChunk = uint64_t{1} << 30;
    while (offset < end) {
        if (!from.mediumPresent()) {
            atSource = true;
            return kMediumGone;
        }
        if (!to.mediumPresent()) return kMediumGone;
        if (route.stopped()) return ECANCELED;
        size_t want = static_cast<size_t>(std::min(end - offset, kChunk));
        ssize_t n = -1;
        if (route.range) {
            auto inAt = static_cast<loff_t>(offset), outAt = static_cast<loff_t>(offset);
            n = ::copy_file_range(in, &inAt, out, &outAt, want, 0);
            // Nothing copied is the source's end or a target that took
            // nothing; the plain loop tells which.
            if (n == 0) route.sendfile = false;
            if (n == 0 || (n < 0 && errno != EINTR)) {
                route.range = false;
                if (n < 0 && !notCarried(errno)) route.sendfile = false;
                continue;
            }
        } else if (route.sendfile) {
            // sendfile writes at the target's own position. A position the
            // file system refuses lies past the largest file it holds (ext2
            // with 1 KiB blocks: 16 GiB), where a write would say EFBIG.
            if (::lseek(out, static_cast<off_t>(offset), SEEK_SET) < 0)
                return errno == EINVAL ? EFBIG : errno;
            auto inAt = static_cast<off_t>(offset);
            n = ::sendfile(out, in, &inAt, want);
            if (n == 0 || (n < 0 && errno != EINTR)) {
                route.sendfile = false;
                continue;
            }
        } else {
            char buffer[1 << 16];
            n = ::pread(in, buffer, std::min(want, sizeof buffer), static_cast<off_t>(offset));
            if (n < 0 && errno != EINTR) {
                atSource = true;
                return errno;
            }
            size_t done = 0;
            if (n > 0) {
                const auto length = static_cast<size_t>(n);
                if (int err = writeAllAt(out, buffer, length, offset, done, route.stop)) return err;
            }
        }
        if (n < 0) continue;  // interrupted
        if (n == 0) {
            route.ended = true;
            return 0;
        }
        offset += static_cast<uint64_t>(n);
        copied += static_cast<uint64_t>(n);
    }
    return 0;
}

// Copies the size the caller saw: a file that changes meanwhile keeps a newer
// time than its copy, so the next run copies it again. Only the source's data
// is copied; its holes stay holes where the target's file system keeps them,
// so a sparse disk image takes its data's room, not its size, unless they
// are to be written as zeros (route.fillGaps). A source whose blocks cover
// its size has no holes to look for. copied counts the bytes of data copied.
int copyData(int in, int out, const EntryStat& source, uint64_t& copied, const Folder& from,
             const Folder& to, CopyRoute& route, bool& atSource) {
    const uint64_t size = source.size;
    bool holesKnown = source.allocated < size;
    for (uint64_t at = 0; at < size && !route.ended;) {
        uint64_t dataStart = at, dataEnd = size;
        if (holesKnown) {
            const off_t data = ::lseek(in, static_cast<off_t>(at), SEEK_DATA);
            if (data < 0 && errno == ENXIO) break;  // a hole up to the end
            if (data < 0) {
                holesKnown = false;  // the file system cannot tell: all of it is data
            } else {
                dataStart = static_cast<uint64_t>(data);
                const off_t hole = ::lseek(in, data, SEEK_HOLE);
                if (hole > data) dataEnd = std::min(size, static_cast<uint64_t>(hole));
            }
        }
        if (dataStart >= size) break;
        if (route.fillGaps && dataStart > route.end) {
            if (int err = writeZeros(out, route.end, dataStart, to, route)) return err;
            route.end = dataStart;
        }
        for (uint64_t piece = dataStart; piece < dataEnd && !route.ended; piece = route.end) {
            if (route.stopped()) return ECANCELED;
            const uint64_t pieceEnd = std::min(dataEnd, piece + kStopPiece);
            const uint64_t before = copied;
            if (int err = copyRange(in, out, piece, pieceEnd, copied, from, to, route, atSource)) {
                // Refused at its first byte, past the end: the gap, not the data.
                if (!atSource && copied == before && piece > route.end && refusal(err))
                    route.refusedPastEnd = true;
                return err;
            }
            route.end = pieceEnd;
        }
        at = dataEnd;
    }
    if (route.ended || route.end == size) return 0;
    // A hole at the end is length only; a source cut short meanwhile is not
    // made longer.
    struct stat now {};
    struct stat st {};
    if (::fstat(in, &now) != 0) {
        atSource = true;
        return errno;
    }
    const uint64_t length = std::min(size, static_cast<uint64_t>(now.st_size));
    if (::fstat(out, &st) != 0) return errno;
    const auto held = static_cast<uint64_t>(st.st_size);
    if (held >= length) return 0;
    if (route.fillGaps) {
        const int err = writeZeros(out, held, length, to, route);
        if (err == 0) route.end = length;
        return err;
    }
    if (::ftruncate(out, static_cast<off_t>(length)) == 0) return 0;
    // fusefat makes no file longer by truncating it.
    const int err = errno;
    if (refusal(err)) route.refusedPastEnd = true;
    return err;
}

}  // namespace

int copyToTemporary(const Folder& from, const std::string& name, const EntryStat& source,
                    const Folder& to, const std::string& targetName, const TimeKeeping& targetTimes,
                    std::string& tempName, uint64_t& copiedBytes, CopySide* failedAt,
                    bool holesAsZeros, const std::atomic<char>* stop) {
    copiedBytes = 0;
    CopySide ignored = CopySide::None;
    CopySide& side = failedAt ? *failedAt : ignored;
    side = CopySide::None;
    if (!from.mediumPresent() || !to.mediumPresent()) return kMediumGone;
    CopyRoute route;
    route.fillGaps = holesAsZeros;
    route.stop = stop;
    if (route.stopped()) return ECANCELED;
    int in = -1;
    if (int err = from.openFileChild(name, in)) {
        side = CopySide::Source;
        return err;
    }

    bool atSource = false;
    int err = 0;
    int out = -1;
    for (;;) {
        out = makeTemporary(to, targetName, tempName, err);
        if (out < 0) {
            ::close(in);
            side = CopySide::Target;
            return refusal(err) && noRoomFor(to.fd(), source.size) ? ENOSPC : err;
        }
        // The new file's entry is made: a simulated volume counts it with the data.
        err = to.hasRoomFor(source.size)
                  ? copyData(in, out, source, copiedBytes, from, to, route, atSource)
                  : ENOSPC;
        if (err == 0 || !route.refusedPastEnd || route.fillGaps) break;
        // Begun again in a new file, with the gaps written as zeros: fusefat's
        // file is not to be trusted after it refused such a write.
        ::close(out);
        ::unlinkat(to.fd(), tempName.c_str(), 0);
        route = CopyRoute{};
        route.fillGaps = true;
        route.stop = stop;
        copiedBytes = 0;
    }
    ::close(in);
    if (err != 0 && !atSource && refusal(err) && noRoomFor(out, source.size - route.end))
        err = ENOSPC;
    if (err == 0 && !from.mediumPresent()) {
        err = kMediumGone;
        atSource = true;
    }
    if (err == 0 && !to.mediumPresent()) err = kMediumGone;
    if (err == 0) {
        if ((source.mode & 0777) != 0600)
            ::fchmod(out, source.mode & 0777);  // FAT and exFAT refuse modes; the copy still counts
        const timespec times[2] = {nowOnTheClock(), fromNs(targetTimes.kept(source.mtimeNs))};
        if (::futimens(out, times) != 0) err = errno;
    }
    if (::close(out) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlinkat(to.fd(), tempName.c_str(), 0);
        tempName.clear();
        side = err == ECANCELED && route.stopped() ? CopySide::None
               : atSource                          ? CopySide::Source
                                                   : CopySide::Target;
    }
    return err;
}

}  // namespace platform
