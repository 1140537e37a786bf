// Shared pieces of the formatting and erase tests: a fixture that records
// sleeps instead of sleeping and takes the formatter's trace into a temporary
// file of its own, stand-in tools written as shell scripts, and what the
// system's tools read in a disk image.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/format/format_disk.h"
#include "device/transport/device_sleep.h"
#include "platform/process.h"

class FormatTraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previousSleeper_ = sealcore::SetDeviceSleeper(
            [this](std::chrono::milliseconds d) { sleeps_.push_back(int(d.count())); });
        log_ = std::tmpfile();
        previousLog_ = sealcore::SetFormatLogStream(log_);
    }
    void TearDown() override {
        if (!log_) return;  // skipped before SetUp got this far
        sealcore::SetFormatLogStream(previousLog_);
        std::fclose(log_);
        sealcore::SetDeviceSleeper(previousSleeper_);
    }

    void resetLog() {
        std::fclose(log_);
        log_ = std::tmpfile();
        sealcore::SetFormatLogStream(log_);
    }

    bool formatterRan() {
        std::fflush(log_);
        return std::ftell(log_) > 0;
    }

    std::vector<int> sleeps_;
    std::FILE* log_ = nullptr;

  private:
    platform::Sleeper previousSleeper_;
    std::FILE* previousLog_ = nullptr;
};

// A stand-in tool in `folder`: a shell script run by its own interpreter line.
inline std::string writeFakeTool(const std::filesystem::path& folder, const std::string& name,
                                 const std::string& body) {
    const auto path = folder / name;
    {
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body << "\n";
    }
    ::chmod(path.c_str(), 0700);
    return path.string();
}

// What a system tool prints, without its last line end.
inline std::string toolOutput(const std::vector<std::string>& argv) {
    auto r = platform::process::capture(argv, std::chrono::seconds(30), {}, false);
    std::string out = r.output;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// What blkid finds at offset of a disk image: the value of tag ("TYPE", "LABEL").
inline std::string blkidValue(const std::filesystem::path& image, uint64_t offset,
                              const char* tag) {
    return toolOutput(
        {"blkid", "-p", "-O", std::to_string(offset), "-o", "value", "-s", tag, image.string()});
}

// sfdisk's dump of a disk image's table, the image's path shown as shownAs.
inline std::string sfdiskDump(const std::filesystem::path& image, const std::string& shownAs) {
    std::string dump = toolOutput({"sfdisk", "-d", image.string()});
    for (size_t at; (at = dump.find(image.string())) != std::string::npos;)
        dump.replace(at, image.string().size(), shownAs);
    return dump;
}
