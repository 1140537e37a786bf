// What the families' tests share: whole files read back, bytes put into a
// drive's data image, and a recovery status sink that records what it is shown.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "families/recovery_sink.h"

namespace glimoratest {

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

inline void WriteAt(const std::filesystem::path& p, uint64_t offset,
                    const std::vector<uint8_t>& data) {
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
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

}  // namespace glimoratest
