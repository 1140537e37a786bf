// Taking volumes out of use and back: unmount newest first, and on failure
// or release mount again what was unmounted, in the original order.
#pragma once

#include <string>
#include <vector>

#include "mountinfo.h"
#include "platform/status.h"
#include "process/linux_env.h"

namespace platform::mount_control {

// Mounts one entry again as mountinfo showed it; 0 or an errno value.
int mountAgain(const linux_env::LinuxEnv& env, const mountinfo::Mount& m);

// Unmounts mounts (given in file order) newest first. On a failure mounts
// again what it had unmounted and returns the failure; on success done holds
// the unmounted entries, newest first.
Status unmountAll(const linux_env::LinuxEnv& env, const std::vector<mountinfo::Mount>& mounts,
                  std::vector<mountinfo::Mount>& done);

// Mounts again entries that unmountAll took down; reports the first failure.
Status restore(const linux_env::LinuxEnv& env, const std::vector<mountinfo::Mount>& newestFirst);

}  // namespace platform::mount_control
