#include "tool_instance.h"

#include <chrono>

#include "platform/named_ipc.h"

namespace sealcore {

bool ToolCopyRuns() {
    const auto lock = platform::NamedLock::open(kToolInstanceLock);
    // Where no lock can be made, the tool runs without one: no copy holds it.
    if (!lock) return false;
    if (!lock->lock(std::chrono::milliseconds(0))) return true;
    lock->unlock();
    return false;
}

}  // namespace sealcore
