// Folder walking and whole-file copies by directory descriptor, for tools that
// mirror folder trees: listing without sorting, no-follow stats, a copy that
// lands under a temporary name and is renamed into place once its data is on disk.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/export.h"
#include "platform/medium.h"

namespace platform {

enum class EntryKind { Missing, Directory, RegularFile, Symlink, Other };

struct EntryStat {
    EntryKind kind = EntryKind::Missing;
    int64_t mtimeNs = 0;  // last write, nanoseconds since the epoch
    int64_t atimeNs = 0;
    int64_t ctimeNs = 0;  // last change of the entry itself (name, mode, times, data)
    uint64_t size = 0;
    // Bytes the file system holds for it; 0 when it did not say. At least
    // size: the file has no holes.
    uint64_t allocated = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    mode_t mode = 0;
    uint64_t links = 0;      // hard links to it; 0 when the file system did not say
    bool ownedByUs = false;  // its owner is the user this program runs as
};

// Which entry it is: its file system's device and its inode, as an open
// file or folder or a name tells them.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

struct FolderEntry {
    std::string name;
    EntryKind kind;      // from the listing; Other when the file system did not say
    uint64_t inode = 0;  // from the listing; 0 when the file system did not say
};

// What a file system stores of a last-write time it is given: the time
// rounded down to its step, within the dates it can hold.
struct OUR_PLATFORM_API TimeKeeping {
    int64_t stepNs = 1;
    int64_t earliestNs = INT64_MIN;
    int64_t latestNs = INT64_MAX;
    // A file renamed keeps the time it had; false where that is not known.
    bool renameKeepsTime = false;

    // The time the file system keeps when t is set.
    int64_t kept(int64_t t) const;
    // The keeping of a file system that stores times of this step: the FAT
    // family (steps of 10 ms and more) holds dates from 1980 to 2107 only.
    static TimeKeeping ofStep(int64_t stepNs);
    // The step a file system has, from the time p it was given and the time
    // r it then held; 0 when r is no rounding down of p.
    static int64_t stepFrom(int64_t p, int64_t r);
};

// An open folder. Errors are errno values (0 = success). A folder on a medium
// that has been pulled since it was opened fails with kMediumGone.
class OUR_PLATFORM_API Folder {
  public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens path (following links: the caller chose it).
    static int open(const std::filesystem::path& path, Folder& out);
    // Opens the absolute path one folder at a time from the root, following
    // no link (ELOOP at one): the folder opened is the one that path names
    // now, however it is swapped for a link later.
    static int openWithoutLinks(const std::filesystem::path& absolute, Folder& out);
    // A path that names this very folder for as long as it is open here (its
    // descriptor in /proc/self/fd), wherever it is moved and whatever takes
    // its place.
    std::filesystem::path pathWhileOpen() const;
    // Opens the child folder name; a link there is refused unless follow is set
    // (ENOTDIR, as for any entry that is no folder: a stat tells them apart).
    int openChild(const std::string& name, bool follow, Folder& out) const;

    // Entries in the order the file system lists them, without "." and "..".
    int list(std::vector<FolderEntry>& out) const;
    // Which folder this is (0), or why it cannot be told.
    int identity(FileIdentity& out) const;
    // Whether name here still holds, not through a link, what was made under
    // it: an entry of kind whose identity is made. False when it holds
    // anything else or nothing, and when it cannot be looked at: then *error
    // (when given) says why, else it is 0.
    bool holds(const std::string& name, EntryKind kind, const FileIdentity& made,
               int* error = nullptr) const;
    // Whether other, opened by whatever path, is this very folder.
    bool isSame(const Folder& other) const;
    // Stat of a child; a missing child is kind Missing with result 0.
    int statChild(const std::string& name, bool follow, EntryStat& out) const;
    // Stat of the folder itself.
    int statSelf(EntryStat& out) const;
    // Opens the regular file name here for reading, the one way a file is
    // opened by name in a held folder: never through a link (ELOOP), never
    // waiting on what it finds (a FIFO put in a file's place since it was
    // listed), and nothing but a regular file (EISDIR for a folder, EINVAL
    // for a FIFO, device or anything else; a socket fails to open, ENXIO).
    // fd is the caller's to close; its reads block as a file's do.
    int openFileChild(const std::string& name, int& fd) const;
    // Whether the regular file name here can be opened for reading: 0, or
    // why not, as openFileChild says (a stat does not tell: it needs no
    // read permission).
    int readableChild(const std::string& name) const;
    // Creates the child folder name (mode less the umask); EEXIST when
    // anything of that name exists, a link as well.
    int makeChild(const std::string& name, mode_t mode = 0777) const;
    int renameChild(const std::string& from, const std::string& to) const;
    // Sets the last-write time of the child name (a link is not followed),
    // and its access time to now, as copies get theirs.
    int setLastWriteTime(const std::string& name, int64_t mtimeNs) const;
    int removeChild(const std::string& name) const;
    // Removes the child folder name if it is empty; never a file, nor what a
    // link there names (ENOTDIR).
    int removeEmptyChildFolder(const std::string& name) const;
    // Waits until the data written to this folder's file system is on the device.
    int flushFileSystem() const;
    // How the folder's file system keeps last-write times, read back from a
    // probe file made here and removed at once: drivers truncate (exfat-fuse
    // to seconds, ntfs-3g to 100 ns) or ignore what they are given. Where no
    // probe can be made (a read-only or full file system), the step its type
    // is known for. The probe is renamed too, to tell whether a renamed file
    // keeps its time.
    TimeKeeping timeKeeping() const;
    // Device number of the folder's file system; -1 when it cannot be read.
    int64_t device() const;
    // The type of the folder's file system as the mount table names it
    // ("exfat", "ext4", "fuseblk", ...): a simulated volume's own, else the
    // statfs magic number's, and for FUSE the mount table's entry; "" when
    // unknown.
    std::string fileSystemType() const;
    // The longest name the folder's file system takes, as statfs says it
    // (f_namelen; see nameLengthFits()); 0 when it does not say.
    uint64_t longestName() const;
    // The largest file the folder's file system holds (ext2 with 1 KiB
    // blocks: 16 GiB): the farthest offset an unnamed file made there for it
    // (O_TMPFILE, gone when closed) may be sought to. UINT64_MAX where no such
    // file can be made (FUSE, a read-only or full file system).
    uint64_t largestFile() const;
    // Whether the medium under the folder is still there, asked after an I/O
    // error to tell a bad sector from a pulled drive: a simulated volume's
    // medium says; a file system on a block device has it while the kernel
    // lists that device (a pulled USB disk leaves the list at once, while its
    // file systems stay mounted); any other has it while its file system
    // answers a statfs.
    bool mediumStillThere() const;
    // What making an entry called name here fails with before the kernel is
    // asked: a simulated volume refuses what its file system's driver would
    // (the kernel does that itself for real ones). 0 when nothing refuses it.
    int nameRefused(std::string_view name) const;

    int fd() const { return fd_; }
    // The medium the folder lies on, for files opened in it; null where the
    // kernel watches it itself.
    const std::shared_ptr<const Medium>& medium() const { return medium_; }
    // False once the medium under the folder has been pulled.
    bool mediumPresent() const { return platform::mediumPresent(medium_); }
    // False when a new file of bytes would not fit the medium's own space (a
    // simulated volume's); the file system's own limit shows as ENOSPC itself.
    bool hasRoomFor(uint64_t bytes) const { return mediumHasRoom(medium_, 0, bytes); }

  private:
    Folder(int fd, std::shared_ptr<const Medium> medium) : fd_(fd), medium_(std::move(medium)) {}
    // Renames the probe name (to a new name, or over a file made for it) and
    // says whether it still holds mtimeNs; name follows the probe.
    bool renameKeeps(std::string& name, int64_t mtimeNs, bool over = false) const;
    int fd_ = -1;
    std::shared_ptr<const Medium> medium_;
};

// Time step of a file system by its statfs magic number: FAT keeps 2 s, exFAT
// 10 ms, NTFS and SMB 100 ns; the native Linux file systems keep nanoseconds.
OUR_PLATFORM_API int64_t timeStepForFileSystem(int64_t magic);

// t rounded down to a multiple of step (step >= 1), as file systems store it.
OUR_PLATFORM_API int64_t roundDownTime(int64_t t, int64_t step);

// Which side of a copy failed: the file copied from (it could not be opened
// or read) or the folder copied into.
enum class CopySide { None, Source, Target };

// Copies the regular file name of from (whose stat the caller took) into a new
// temporary file in to, with the source's permission bits and last-write time
// as the target keeps it (targetTimes: the target's timeKeeping()); the access
// time is set with it, to now, since some drivers ignore a call that leaves
// one of the two as it is. On success tempName holds the temporary name, to be renamed into
// place; on failure nothing is left behind and failedAt (when given) says
// where it failed. Copies the size in source: a file that changes meanwhile
// stays newer than its copy. Holes of the source are left to the target's
// file system, which keeps them or fills them, or written as zeros
// (holesAsZeros: holesWrittenAsZeros() of its type); a target that refuses
// to make a file longer (EPERM, EACCES, EOPNOTSUPP) gets the copy again in a
// new file, the holes written as zeros. copiedBytes counts the data copied.
// ENOSPC: it would not fit, or the target refused to make it or to write it
// while its file system says it has no room for it (fusefat refuses so
// (EPERM), and tells no free space). EFBIG: it lies past the largest file the
// file system holds. ECANCELED: stop was set (non-zero); the copy looks
// at it before each MiB it moves, so a large file going to a slow drive ends
// soon after too, nothing left behind.
OUR_PLATFORM_API int copyToTemporary(const Folder& from, const std::string& name,
                                     const EntryStat& source, const Folder& to,
                                     const std::string& targetName, const TimeKeeping& targetTimes,
                                     std::string& tempName, uint64_t& copiedBytes,
                                     CopySide* failedAt = nullptr, bool holesAsZeros = false,
                                     const std::atomic<char>* stop = nullptr);

// Whether candidate has the form of the temporary names copyToTemporary
// makes: "." NAME ".mirror." 12 lower-case hex digits ".part", or without
// "." NAME where that would be too long.
OUR_PLATFORM_API bool isTemporaryName(std::string_view candidate);

}  // namespace platform
