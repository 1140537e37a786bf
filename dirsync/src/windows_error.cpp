#include "windows_error.h"

#include <cerrno>

namespace dirsync {

int windowsErrorFor(int err, bool aboutFile) {
    switch (err) {
        case ENOENT:
            return aboutFile ? 2 : 3;  // file / path not found
        case EPERM:
        case EACCES:
        case EISDIR:
            return 5;  // access denied
        case EMFILE:
        case ENFILE:
            return 4;  // too many open files
        case ENOMEM:
            return 8;  // not enough memory
        case EXDEV:
            return 17;  // not same device
        case EROFS:
            return 19;  // write protect
        case ENODEV:
        case ENXIO:
            return 21;  // not ready
        case ETXTBSY:
            return 32;  // sharing violation
        case EINVAL:
            return 87;  // invalid parameter
        case ENOSPC:
            return 112;  // disk full
        case EBUSY:
            return 170;  // busy
        case EEXIST:
            return 183;  // already exists
        case ENAMETOOLONG:
            return 206;  // file name too long
        case EFBIG:
            return 223;  // file too large
        case ENOTDIR:
            return 267;  // directory name invalid
        case EIO:
            return 1117;  // I/O device error
        case EDQUOT:
            return 1295;  // quota exceeded
        case ELOOP:
            return 1921;  // cannot resolve name
        default:
            return 31;  // device not functioning
    }
}

}  // namespace dirsync
