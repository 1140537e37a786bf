#include "scan_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "device/report/trace_log.h"

namespace sealcore {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
constexpr int kTries = 3;
}  // namespace

int ScanFileNumber(const std::string& name, int highest) {
    const size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos || dot > 4) return 0;
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (ext != ".scan" || name[0] == '0') return 0;
    int n = 0;
    for (size_t i = 0; i < dot; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n <= highest ? n : 0;
}

CreatedScanFile CreateScanFile(const std::string& path, const platform::Sleeper& sleep) {
    CreatedScanFile made;
    for (int t = 0; t < kTries && !made.file; ++t) {
        if (t > 0) sleep(100ms);
        auto created = platform::UnbufferedFile::createNew(path);
        if (created) {
            made.file = std::move(created.value);
        } else if (created.status.error == EEXIST) {
            made.taken = true;  // a file of someone else's: its name is skipped
            break;
        } else {
            TraceLog(kTraceError, "Error:%d create %s\n", created.status.error, path.c_str());
        }
    }
    return made;
}

std::unique_ptr<platform::UnbufferedFile> OpenScanFile(const std::string& path,
                                                       const platform::Sleeper& sleep) {
    std::unique_ptr<platform::UnbufferedFile> file;
    for (int t = 0; t < kTries && !file; ++t) {
        if (t > 0) sleep(100ms);
        auto opened = platform::UnbufferedFile::openRead(path);
        if (opened) file = std::move(opened.value);
    }
    return file;
}

ScanBlockWrite WriteScanBlock(platform::UnbufferedFile& file, const uint8_t* data, size_t length,
                              const std::string& path, uint64_t* written) {
    const auto w = file.write(data, length);
    *written += w.bytes;
    if (w.error == ENOSPC) return ScanBlockWrite::VolumeFull;
    if (w.error != 0) {
        TraceLog(kTraceError, "Error:%d write %s\n", w.error, path.c_str());
        file.close();
        return ScanBlockWrite::Failed;
    }
    return ScanBlockWrite::Written;
}

bool CloseScanFile(platform::UnbufferedFile& file, bool volumeFull, const std::string& path) {
    if (auto s = file.close(); !s && !volumeFull) {
        TraceLog(kTraceError, "Error:%d close %s\n", s.error, path.c_str());
        return false;
    }
    return true;
}

platform::UnbufferedFile::Transfer ReadScanBlock(platform::UnbufferedFile& file, uint8_t* buffer,
                                                 size_t length, const std::string& path) {
    platform::UnbufferedFile::Transfer got;
    while (got.bytes < length) {
        const auto r = file.read(buffer + got.bytes, length - got.bytes);
        if (r.error != 0) {
            TraceLog(kTraceError, "Error:%d read %s\n", r.error, path.c_str());
            got.error = r.error;
            return got;
        }
        if (r.bytes == 0) break;  // the end of the file ends the block
        got.bytes += r.bytes;
    }
    return got;
}

bool RemoveScanFile(const std::string& path) {
    std::error_code ec;
    for (int t = 0; t < kTries; ++t) {
        fs::remove(path, ec);
        if (!ec || !fs::exists(path, ec)) return true;
    }
    return false;
}

}  // namespace sealcore
