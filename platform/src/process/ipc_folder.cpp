/*
 * Picks and makes the per-user folder where named objects live. choose walks a fixed order of
 * candidate bases and takes the first that is an absolute, non-link folder owned by the user and
 * not writable by group or others. make then creates each component below that base with mode 0700
 * and checks it again, requiring the last one to be closed to everyone else entirely. Failures
 * come back as Result values carrying an errno and a message naming the folder.
 */
#include "ipc_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace platform::ipc_folder {
namespace {

namespace fs = std::filesystem;

std::string errnoText(int error) {
    return "errno " + std::to_string(error) + ", " + std::strerror(error);
}

template <class T>
Result<T> refused(int error, const fs::path& folder, const std::string& why) {
    // Message shape: "folder of named objects <path>: <why> (errno <n>, <text>)".
    return Result<T>::failure(error, "folder of named objects " + folder.string() + ": " + why +
                                         " (" + errnoText(error) + ")");
}

// Why path is no folder that only uid may write; empty when it is one.
std::string unsafeBase(const fs::path& path, uid_t uid) {
    struct stat st {};
    // The relative check comes first, so a relative path never reaches lstat, which would resolve
    // it against the working folder.
    if (path.empty() || !path.is_absolute()) return "not an absolute path";
    if (::lstat(path.c_str(), &st) != 0) return errnoText(errno);
    if (S_ISLNK(st.st_mode)) return "a link";
    if (!S_ISDIR(st.st_mode)) return "not a folder";
    if (st.st_uid != uid) return "belongs to uid " + std::to_string(st.st_uid);
    // A base need only be closed to writing by group and others (022); readable is fine, unlike
    // the final folder in make.
    if ((st.st_mode & 022) != 0) return "others may write it";
    return {};
}

}  // namespace

std::string folderName(uid_t uid) {
    return "our-ipc-" + std::to_string(uid);
}

Places Places::ofSystem() {
    Places p;
    // An unset variable leaves runtimeDir empty, which choose skips.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR")) p.runtimeDir = run;
    return p;
}

fs::path homeOf(uid_t uid) {
    // A fixed 16384-byte buffer for the entry's strings; if getpwuid_r needs more it fails and an
    // empty path is returned.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return {};
}

Result<Choice> choose(uid_t uid, const Places& places) {
    struct Candidate {
        fs::path base;
        fs::path below;
    };
    std::vector<Candidate> candidates;
    // A login session's runtime folder is the one below runUser: a process
    // without the variable meets the others there.
    if (!places.runtimeDir.empty()) candidates.push_back({places.runtimeDir, folderName(uid)});
    // For uid 1000 this is /run/user/1000 with our-ipc-1000 below it.
    candidates.push_back({places.runUser / std::to_string(uid), folderName(uid)});
    // Root uses /run itself; other users fall back to home/.cache only when home was filled in.
    if (uid == 0) {
        candidates.push_back({places.run, folderName(uid)});
    } else if (!places.home.empty()) {
        candidates.push_back({places.home, fs::path(".cache") / folderName(uid)});
    }
    std::string tried;
    for (const Candidate& c : candidates) {
        const std::string why = unsafeBase(c.base, uid);
        // The first acceptable base wins; it is returned with the folder so make can rebuild the
        // path one checked component at a time.
        if (why.empty()) return Result<Choice>::of({c.base, c.base / c.below});
        // Each refused base adds "path: reason", joined by "; ", for the failure message.
        tried += (tried.empty() ? "" : "; ") + c.base.string() + ": " + why;
    }
    return Result<Choice>::failure(ENOENT, "no folder of named objects for uid " +
                                               std::to_string(uid) + " that only it may write (" +
                                               tried + "; " + errnoText(ENOENT) + ")");
}

Result<fs::path> make(const Choice& choice, uid_t uid) {
    fs::path dir = choice.base;
    // The relative part, e.g. .cache/our-ipc-1000 for a home base, so each level is made and
    // checked in turn.
    const fs::path below = choice.folder.lexically_relative(choice.base);
    for (auto part = below.begin(); part != below.end(); ++part) {
        dir /= *part;
        const bool last = std::next(part) == below.end();
        // EEXIST is accepted; the lstat below decides whether the existing entry may be used.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return refused<fs::path>(errno, dir, "cannot be made");
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0) return refused<fs::path>(errno, dir, "cannot be read");
        if (S_ISLNK(st.st_mode)) return refused<fs::path>(ELOOP, dir, "a link");
        if (!S_ISDIR(st.st_mode)) return refused<fs::path>(ENOTDIR, dir, "not a folder");
        if (st.st_uid != uid) {
            return refused<fs::path>(EPERM, dir, "belongs to uid " + std::to_string(st.st_uid));
        }
        // Our objects' own folder is the user's alone; one above it need only be unwritable.
        if ((st.st_mode & (last ? 077 : 022)) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
            return refused<fs::path>(EACCES, dir,
                                     std::string("open to others (mode ") + mode + ")");
        }
    }
    return Result<fs::path>::of(dir);
}

}  // namespace platform::ipc_folder
