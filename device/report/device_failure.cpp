/*
 * Builds a failure from a library code and printf-style text, and writes a failure's text as one
 * error line of the trace.
 */
#include "device_failure.h"

#include <cstdarg>

#include "text_format.h"
#include "trace_log.h"

namespace sealcore {

platform::Status DeviceFailure(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatToStringV(format, args);
    va_end(args);
    return platform::Status::failure(code, std::move(text));
}

void TraceFailure(const platform::Status& status) {
    // The line end is added here because the message carries none.
    if (!status.ok() && !status.message.empty())
        TraceLog(kTraceError, "%s\n", status.message.c_str());
}

}  // namespace sealcore
