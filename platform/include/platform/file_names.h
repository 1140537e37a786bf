// Which file names a file system can hold, decided from its type as the
// mount table names it: FAT, exFAT and NTFS drives are read by Windows, whose
// rules they keep; the native Linux file systems take any name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bytes/export.h"

namespace platform {

enum class NameRules {
    Posix,    // any name without '/' and NUL
    Windows,  // no control characters, none of " * / : < > ? \ |, no trailing
              // dot or space, valid UTF-8
};

// The rules of a file system by its type: "vfat", "msdos", "exfat", "ntfs",
// "ntfs3" and FUSE mounts of FAT, exFAT or NTFS ("fuseblk", "fuse.exfat",
// "fuse.fusefat", ...) keep Windows' rules; every other type, and an unknown
// one (""), POSIX's.
OUR_PLATFORM_API NameRules nameRulesOf(std::string_view fileSystemType);

// Whether a file or folder called name can be made under rules.
OUR_PLATFORM_API bool nameFits(NameRules rules, std::string_view name);

// Whether name is no longer than a file system with these rules takes, whose
// statfs says its names hold at most longest (f_namelen; 0: it does not say):
// bytes under POSIX's rules, UTF-16 units under Windows' (100 CJK characters
// are 300 bytes: an exFAT drive holds them, ext4 does not).
OUR_PLATFORM_API bool nameLengthFits(NameRules rules, std::string_view name, uint64_t longest);

// What names are told apart by under rules: Windows ignores case (each
// character of the Basic Multilingual Plane by its simple upper case, as the
// up-case tables of exFAT and NTFS have it), POSIX compares the bytes. Two
// names with the same key are one name there.
OUR_PLATFORM_API std::string nameKey(NameRules rules, std::string_view name);

// The largest file a file system of this type holds, in bytes, for types
// that hold less than any file a backup meets: FAT ("vfat", "msdos") 4 GiB - 1;
// fusefat ("fuse.fusefat") 2 GiB, as its driver keeps offsets in 31 bits and
// refuses a write past them as it refuses one onto a full volume (EPERM).
// UINT64_MAX for every other type.
OUR_PLATFORM_API uint64_t largestFileOf(std::string_view fileSystemType);

// Whether a copy onto a file system of this type writes the holes of a
// sparse file as zeros itself: FAT keeps no holes, and where the kernel's
// driver fills a gap left before data, fusefat ("fuse.fusefat") refuses a
// write that starts past the end of a file's last cluster (EPERM). False
// for every other type.
OUR_PLATFORM_API bool holesWrittenAsZeros(std::string_view fileSystemType);

// The type name of a file system by its statfs magic number ("vfat",
// "exfat", "ntfs3", "fuse", "ext4", ...); "" when the number is not known.
OUR_PLATFORM_API std::string fileSystemTypeOfMagic(int64_t magic);

}  // namespace platform
