/*
 * Formats one debug line into a fixed buffer and hands it, under one mutex, to the sink a test set
 * or else to the system log at debug priority.
 */
#include "debug_print.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace sealcore {

namespace {

std::mutex gDebugMutex;
DebugSink gDebugSink;

}  // namespace

void DebugPrint(const char* format, ...) {
    if (!format) return;
    char text[512];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts text past 511 characters and still ends it with a null; a negative answer is
    // a formatting error, and the line is then dropped.
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    std::lock_guard<std::mutex> lock(gDebugMutex);
    if (gDebugSink) {
        gDebugSink(text);
    } else {
        syslog(LOG_USER | LOG_DEBUG, "%s", text);
    }
}

void SetDebugSink(DebugSink sink) {
    std::lock_guard<std::mutex> lock(gDebugMutex);
    gDebugSink = std::move(sink);
}

}  // namespace sealcore
