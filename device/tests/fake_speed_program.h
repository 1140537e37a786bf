// A stand-in for the speed test's measuring program: answers the values
// given in turn, remembers every run, and fails the runs it is told to.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "device/speedtest/fio_adapter.h"

namespace sealcore {

class FakeProgram : public SpeedProgram {
  public:
    explicit FakeProgram(std::vector<double> values, std::filesystem::path path = "/usr/bin/fio")
        : values_(std::move(values)), path_(std::move(path)) {}
    std::filesystem::path Path() const override { return path_; }
    platform::Result<double> Measure(const SpeedRun& run) override {
        runs.push_back(run);
        std::error_code ec;
        const auto size = std::filesystem::file_size(run.file, ec);
        fileSizeSeen.push_back(ec ? 0 : size);
        if (onRun) onRun(run);
        if (fails && fails(runs.size() - 1)) {
            return platform::Result<double>::failure(EIO, "Error: the stand-in ended with 1");
        }
        const double v = values_.empty() ? 1.0 : values_[next_++ % values_.size()];
        return platform::Result<double>::of(v);
    }

    std::vector<SpeedRun> runs;
    std::vector<uint64_t> fileSizeSeen;
    std::function<void(const SpeedRun&)> onRun;
    // Whether the run of this index (from 0) fails as a program that ends with 1.
    std::function<bool(size_t run)> fails;

  private:
    std::vector<double> values_;
    size_t next_ = 0;
    std::filesystem::path path_;
};

}  // namespace sealcore
