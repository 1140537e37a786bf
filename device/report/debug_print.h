// The debug output of the device routines (the system's debugger output on
// Windows): lines a developer watches, never the process's standard output,
// which a host may use for a protocol of its own.
#pragma once

#include <functional>
#include <string_view>

namespace sealcore {

// At most 511 characters of the formatted text to the debug output: the
// system log at debug priority, or the sink a test sets.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
using DebugSink = std::function<void(std::string_view text)>;
void SetDebugSink(DebugSink sink);  // empty: the system log again

}  // namespace sealcore
