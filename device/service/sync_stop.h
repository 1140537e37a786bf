// Tells the directory synchronisation library to end a running pass at its
// next directory entry; returns the stop value it hands back (1).
#pragma once

#include <cstdint>

namespace sealcore {

int32_t RequestSyncStop();

}  // namespace sealcore
