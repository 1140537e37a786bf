/*
 * Gates trace lines by a global level mask and writes them under one mutex to a stream the caller
 * sets. A failed write or flush latches a flag that nothing here clears. With no stream set, every
 * call returns 0.
 */
#include "trace_log.h"

#include <atomic>
#include <cstdarg>
#include <mutex>

namespace sealcore {

namespace {
std::atomic<uint32_t> gMask{kTraceDefaultMask};
std::atomic<std::FILE*> gStream{nullptr};
std::atomic<bool> gWriteFailed{false};
std::mutex gWriteMutex;  // keeps lines of concurrent callers whole
}  // namespace

int TraceLog(uint32_t levelMask, const char* format, ...) {
    // The mask is tested before locking, so filtered lines cost no lock.
    if ((levelMask & gMask.load()) == 0) return 0;
    std::lock_guard<std::mutex> lock(gWriteMutex);
    std::FILE* stream = gStream.load();
    if (!stream) return 0;
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(stream, format, args);
    va_end(args);
    if (n < 0 || std::fflush(stream) != 0) {
        gWriteFailed = true;
        return 0;
    }
    return n;
}

void SetTraceLogMask(uint32_t mask) {
    gMask = mask;
}
uint32_t TraceLogMask() {
    return gMask.load();
}
void SetTraceLogStream(std::FILE* stream) {
    // Swapping under the write mutex waits out any line in progress, so once this returns no
    // writer still uses the old stream.
    std::lock_guard<std::mutex> lock(gWriteMutex);
    gStream = stream;
}
bool TraceLogWriteFailed() {
    return gWriteFailed.load();
}

}  // namespace sealcore
