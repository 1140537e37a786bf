// The numbered trace lines of the disk formatters and the speed test.
#pragma once

#include <cstdio>

namespace sealcore {

// printf-style into at most 256 bytes, then a line end, to standard output,
// flushed.
void FormatLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Where FormatLog writes (tests); nullptr: standard output. Returns the previous one.
std::FILE* SetFormatLogStream(std::FILE* stream);

}  // namespace sealcore
