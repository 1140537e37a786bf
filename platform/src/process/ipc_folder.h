// Where a user's named objects live outside a simulated scene: a folder that
// only that user can write or make, the same for every process of the user
// whatever its environment, so the suite's programs meet each other's locks
// and nobody else can plant one (a folder made first in a shared temporary
// folder would refuse the user every lock until removed).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/status.h"

namespace platform::ipc_folder {

// What the choice looks at, apart so tests can point it at folders of their own.
struct Places {
    std::string runtimeDir;                       // $XDG_RUNTIME_DIR; may be empty
    std::filesystem::path runUser = "/run/user";  // login sessions' runtime folders
    std::filesystem::path run = "/run";           // root's
    std::filesystem::path home;                   // the password database's, not $HOME

    // All but home, which is looked up only where it is needed (homeOf).
    static Places ofSystem();
};

// uid's home folder in the password database (which may be remote); empty
// when it has none.
std::filesystem::path homeOf(uid_t uid);

// The folder and the private folder it lies in, which must exist.
struct Choice {
    std::filesystem::path base;
    std::filesystem::path folder;  // below base
};

// The first of: $XDG_RUNTIME_DIR, the login runtime folder of uid, /run for
// root, below the home folder for another user; each only while it is a
// folder (not a link) of uid's that nobody else may write. Failure: ENOENT,
// with what was looked at in the message.
Result<Choice> choose(uid_t uid, const Places& places);

// Each folder from the base down to the chosen one, made (mode 0700) when
// missing; refused when one is a link or no folder (ELOOP, ENOTDIR), belongs
// to another user (EPERM) or others may write it, or, the last, use it at
// all (EACCES). The message names the folder.
Result<std::filesystem::path> make(const Choice& choice, uid_t uid);

// The folder's name below a runtime folder; a scene and root's /run use it too.
std::string folderName(uid_t uid);

}  // namespace platform::ipc_folder
