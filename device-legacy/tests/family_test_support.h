// What the families' tests share: whole files read back, bytes put into a
// drive's data image, and a recovery status sink that records what it is shown.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "families/base/family_base.h"
#include "families/recovery/recovery_sink.h"

namespace glimoratest {

// Read in one piece: the images are tens of MiB, too many for a byte-wise read
// in an unoptimised sanitizer build.
inline std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> bytes(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

inline void WriteAt(const std::filesystem::path& p, uint64_t offset,
                    const std::vector<uint8_t>& data) {
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// n bytes of a file from an offset, zeros past its end.
inline std::vector<uint8_t> BytesAt(const std::filesystem::path& p, size_t from, size_t n) {
    std::vector<uint8_t> bytes(n, 0);
    std::ifstream in(p, std::ios::binary);
    if (in.seekg(std::streamoff(from))) {
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(n));
    }
    return bytes;
}

class FakeSink : public glimora::RecoveryStatusSink {
  public:
    void ShowStatus(const std::wstring& text) override {
        statuses.push_back(text);
        if (onStatus) onStatus(text);
    }
    void ShowWarning(const std::wstring& title, const std::wstring& text) override {
        warnings.push_back(title + L": " + text);
    }
    void ShowPercent(int percent) override {
        percents.push_back(percent);
        if (onPercent) onPercent(percent);
    }
    std::vector<std::wstring> statuses;
    std::vector<int> percents;
    std::vector<std::wstring> warnings;
    std::function<void(int)> onPercent;  // e.g. a stop from the window
    std::function<void(const std::wstring&)> onStatus;
};

// A verified recovery of source onto target, shown to the sink.
inline glimora::RecoveryRequest VerifiedRecovery(const std::filesystem::path& firmware,
                                                 const glimora::DeviceEntry& source,
                                                 const glimora::DeviceEntry& target,
                                                 FakeSink& sink) {
    glimora::RecoveryRequest r;
    r.firmwareFile = firmware;
    r.source = &source;
    r.target = &target;
    r.verify = true;
    r.sink = &sink;
    return r;
}

}  // namespace glimoratest
