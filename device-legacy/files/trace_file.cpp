/*
 * Keeps the trace settings in one global guarded by a mutex that every function here takes, so a
 * write never sees a half-changed setting. TraceFile formats the line, then appends it to the
 * numbered file under the Logs folder.
 */
#include "files/trace_file.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "device/report/text_format.h"
#include "files/program_files.h"
#include "platform/append_file.h"

namespace glimora {
namespace {

std::mutex gTraceMutex;
TraceFileSettings gTrace;

}  // namespace

TraceFileSettings TraceFileState() {
    std::lock_guard<std::mutex> lock(gTraceMutex);
    return gTrace;
}

void SetTraceFileLevel(uint8_t level) {
    std::lock_guard<std::mutex> lock(gTraceMutex);
    gTrace.level = level;
}

void SetTraceFileSizeLimit(int32_t bytes) {
    std::lock_guard<std::mutex> lock(gTraceMutex);
    gTrace.sizeLimit = bytes;
}

int TraceFile(const char* format, ...) {
    std::lock_guard<std::mutex> lock(gTraceMutex);
    if (gTrace.level == 0 || !format) return 0;
    va_list args;
    va_start(args, format);
    const std::string line = sealcore::FormatToStringV(format, args);
    va_end(args);
    if (line.empty()) return 0;

    const std::filesystem::path folder = LogsFolderPath();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    auto file = [&folder] {
        return folder / ("trace_" + std::to_string(gTrace.fileIndex) + ".log");
    };
    // The size is checked before writing, so a file can pass the limit by one line: with a limit
    // of 100, a 90-byte file takes a 20-byte line and reaches 110, and the next call moves on to
    // the next index. A missing file leaves ec set and keeps the index.
    const auto size = std::filesystem::file_size(file(), ec);
    if (!ec && size >= uint64_t(gTrace.sizeLimit)) ++gTrace.fileIndex;
    return platform::appendToFile(file(), line) ? int(line.size()) : 0;
}

}  // namespace glimora
