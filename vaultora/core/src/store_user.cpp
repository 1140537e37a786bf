/*
 * Lets a run under sudo keep its files in the invoking user's store. SudoUser finds that user from
 * SUDO_USER and SUDO_UID. UseStoreOf records the user in g_storeUser and points XDG_CONFIG_HOME at
 * their .config folder. HandToStoreUser then gives root-owned files under that home back to them,
 * and CurrentUserName prefers the recorded user.
 */
#include "vaultora/store_user.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vaultora {
namespace {

// Stays empty until UseStoreOf; while it is empty, HandToStoreUser does nothing and
// CurrentUserName falls back to the effective user.
std::optional<StoreUser> g_storeUser;

std::optional<StoreUser> LookUp(const std::string& name) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A fixed 16 KiB buffer: any lookup error, including a buffer too small, or an unknown name,
    // gives nullopt.
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return std::nullopt;
    }
    return StoreUser{found->pw_name, found->pw_uid, found->pw_gid, found->pw_dir};
}

}  // namespace

std::optional<StoreUser> SudoUser(const EnvLookup& env, uid_t effectiveUid) {
    if (effectiveUid != 0 || !env) return std::nullopt;
    const char* name = env("SUDO_USER");
    if (!name || !*name) return std::nullopt;
    auto user = LookUp(name);
    // Root and users without a home are refused, so the store is never root's own.
    if (!user || user->uid == 0 || user->home.empty()) return std::nullopt;
    if (const char* uid = env("SUDO_UID"); uid && *uid) {
        char* end = nullptr;
        unsigned long value = std::strtoul(uid, &end, 10);
        // When SUDO_UID is given it must be all digits and equal the looked-up uid: "1000" matches
        // uid 1000, "1000x" fails.
        if (*end != '\0' || value != user->uid) return std::nullopt;
    }
    return user;
}

void UseStoreOf(const StoreUser& user) {
    g_storeUser = user;
    ::setenv("XDG_CONFIG_HOME", (user.home / ".config").c_str(), 1);
}

void HandToStoreUser(const std::filesystem::path& file) {
    if (g_storeUser) HandToUser(file, *g_storeUser);
}

void HandToUser(const std::filesystem::path& file, const StoreUser& user) {
    auto home = user.home.lexically_normal();
    // "/home/u/" normalises with an empty filename; dropping it makes the relative paths below
    // come out right.
    if (!home.has_filename()) home = home.parent_path();
    // Links are not followed, and nothing outside the home changes hands.
    for (auto path = file.lexically_normal(); path.has_relative_path(); path = path.parent_path()) {
        auto relative = path.lexically_relative(home);
        if (relative.empty() || relative == "." || *relative.begin() == "..") break;
        struct stat st {};
        // Only entries owned by root change hands; lstat and lchown act on a link itself.
        if (::lstat(path.c_str(), &st) == 0 && st.st_uid == 0) {
            ::lchown(path.c_str(), user.uid, user.gid);
        }
    }
}

std::string CurrentUserName() {
    if (g_storeUser) return g_storeUser->name;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return found->pw_name;
    }
    return {};
}

}  // namespace vaultora
