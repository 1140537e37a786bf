// How the tool reads its environment, injected so that tests choose the variables.
#pragma once

#include <functional>

namespace vaultora {

// Reads an environment variable; nullptr when unset.
using EnvLookup = std::function<const char*(const char*)>;

}  // namespace vaultora
