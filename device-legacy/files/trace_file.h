// The older library's own trace beside the shared level-masked TraceLog
// (report/trace_log.h of the device library, mask 0x3FE, no file): the
// data-recovery trace file, which stays silent at level 0. The debug output
// (DebugPrint) is the device library's (report/debug_print.h).
#pragma once

#include <cstdint>

namespace glimora {

// The data-recovery trace settings: level 0 (silent) for the library's life
// unless a test or a developer raises it; lines go by append to
// "<program folder>/Logs/trace_<index>.log", the index moving on once a file
// holds the size limit.
struct TraceFileSettings {
    uint8_t level = 0;
    int32_t fileIndex = 0;
    int32_t sizeLimit = 64 << 20;
};
TraceFileSettings TraceFileState();
void SetTraceFileLevel(uint8_t level);
void SetTraceFileSizeLimit(int32_t bytes);

// Writes the formatted text to the trace file (one write per call); returns
// the bytes written, 0 at level 0 or when nothing could be written.
int TraceFile(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace glimora
