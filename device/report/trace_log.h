// The level-masked trace of the device routines. Nothing opens its stream in
// the shipped libraries, so trace lines go nowhere unless a stream is set.
#pragma once

#include <cstdint>
#include <cstdio>

namespace sealcore {

inline constexpr uint32_t kTraceProgress = 0x02;
inline constexpr uint32_t kTraceDetail = 0x08;
inline constexpr uint32_t kTraceError = 0x80;
inline constexpr uint32_t kTraceDefaultMask = 0x3FE;

// Writes the formatted text when levelMask shares a bit with the global mask
// and a stream is set; returns the bytes written, 0 when nothing was written.
int TraceLog(uint32_t levelMask, const char* format, ...) __attribute__((format(printf, 2, 3)));

void SetTraceLogMask(uint32_t mask);
uint32_t TraceLogMask();
// The stream stays the caller's; nullptr closes the trace again.
void SetTraceLogStream(std::FILE* stream);
// Set once a write to the stream failed.
bool TraceLogWriteFailed();

}  // namespace sealcore
