// Small pieces the device tests share: an answer parsed as JSON, a captured
// log file or any file read back whole, the trace of a call, and the output folder as
// the program folder.
#pragma once

#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "device/report/trace_log.h"
#include "platform/paths.h"

namespace devicetest {

inline Json::Value ParseJson(const std::string& text) {
    Json::Value v;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, v)) << text;
    return v;
}

// Everything written to file so far, from its start.
inline std::string ReadWhole(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string s;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) s.append(buf, n);
    return s;
}

// The bytes of a file; empty when it cannot be read.
inline std::string ReadFileBytes(const std::filesystem::path& path) {
    std::string s;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        s = ReadWhole(file);
        std::fclose(file);
    }
    return s;
}

// Captures the trace, every level, while it lives.
class TraceCapture {
  public:
    TraceCapture() : file_(std::tmpfile()) {
        sealcore::SetTraceLogMask(0xFFFFFFFF);
        sealcore::SetTraceLogStream(file_);
    }
    ~TraceCapture() {
        sealcore::SetTraceLogStream(nullptr);
        sealcore::SetTraceLogMask(sealcore::kTraceDefaultMask);
        std::fclose(file_);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;
    std::string text() { return ReadWhole(file_); }

  private:
    std::FILE* file_;
};

// Tests run from tests/ of the output folder; its plugins/ holds the shipped
// description files. Undo with platform::setProgramFolder({}).
inline void UseOutputFolderAsProgramFolder() {
    std::filesystem::path tests = platform::programFolder();
    if (!tests.has_filename()) tests = tests.parent_path();
    platform::setProgramFolder(tests.parent_path());
}

// A description file as the build ships it in plugins/ of the output folder.
inline std::filesystem::path ShippedPluginFile(const char* name) {
    const char* out = std::getenv("OUR_OUT_DIR");
    return std::filesystem::path(out ? out : "..") / "plugins" / name;
}

// Disk sizes as drives of the product report them, in bytes.
inline constexpr uint64_t kOneTB = 1000204886016ull;   // 1953525168 sectors of 512
inline constexpr uint64_t kFourTB = 4000787030016ull;  // 7814037168 sectors of 512

}  // namespace devicetest
