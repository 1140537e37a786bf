// Pure parts of the log writer: folder, file name and line texts.
#pragma once

#include <ctime>
#include <string>

namespace utility::logfmt {

// Longest line, newline included; longer text is cut.
inline constexpr size_t kMaxLine = 4096;

std::string folder(const std::string& root, int channel);
std::string fileName(const std::string& folder, const std::tm& local);
std::string line(const std::tm& local, int millisecond, unsigned level, const char* function,
                 int sourceLine, const char* text);

// Terminal colour of a level (ANSI escape), empty when it has none.
const char* colour(unsigned level);

}  // namespace utility::logfmt
