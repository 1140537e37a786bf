// Whose settings the tool keeps: the user who started it. Started as root
// through sudo, that is the user who ran sudo (SUDO_USER), not root.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "env_lookup.h"

namespace vaultora {

struct StoreUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::filesystem::path home;
};

// The user behind sudo: set when the process runs as root and SUDO_USER
// names a known user other than root (whose id matches SUDO_UID when given).
std::optional<StoreUser> SudoUser(const EnvLookup& env, uid_t effectiveUid);

// Points the settings store at that user's config folder. Call once, at
// start, before any other thread runs (it sets XDG_CONFIG_HOME).
void UseStoreOf(const StoreUser& user);

// Gives a file of the store just written as root, and the folders above it
// up to the user's home that root made, to the store's user. Nothing
// happens unless UseStoreOf was called.
void HandToStoreUser(const std::filesystem::path& file);
// The same for a given user; paths outside the user's home stay as they are.
void HandToUser(const std::filesystem::path& file, const StoreUser& user);

// The name of the user whose settings these are (the sudo user under sudo).
std::string CurrentUserName();

}  // namespace vaultora
