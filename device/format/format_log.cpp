/*
 * FormatLog renders into a fixed 256-byte buffer, then writes it with a line end to the stream set
 * by SetFormatLogStream, or to standard output when none is set, and flushes.
 */
#include "format_log.h"

#include <atomic>
#include <cstdarg>

namespace sealcore {

namespace {

std::atomic<std::FILE*> gLogStream{nullptr};

}  // namespace

void FormatLog(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts longer text at 255 bytes and still terminates it.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // An atomic load, so a stream swapped from another thread is read whole.
    std::FILE* out = gLogStream.load();
    if (!out) out = stdout;
    std::fputs(line, out);
    std::fputc('\n', out);
    std::fflush(out);
}

std::FILE* SetFormatLogStream(std::FILE* stream) {
    // Passing nullptr restores standard output. The old stream is returned so a test can put it
    // back.
    return gLogStream.exchange(stream);
}

}  // namespace sealcore
