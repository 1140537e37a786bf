#include "log_format.h"

#include <cstdio>

namespace utility::logfmt {
namespace {

// Name written for each level; the full-width brackets come with the line.
constexpr const char* kLevelNames[] = {"跟踪", "调试", "信息", "警告", "错误", "提醒", "严重"};

// The console colours of the levels as terminal escapes: bright blue, light
// grey, dark cyan, dark yellow, dark red, dark green, dark magenta.
constexpr const char* kColours[] = {"\033[94m", "\033[37m", "\033[36m", "\033[33m",
                                    "\033[31m", "\033[32m", "\033[35m"};

}  // namespace

std::string folder(const std::string& root, int channel) {
    if (channel >= 0) {
        char sub[24];
        std::snprintf(sub, sizeof sub, "%02d/", channel);
        return root + "/log/" + sub;
    }
    return root + "/log/";
}

std::string fileName(const std::string& folder, const std::tm& local) {
    char name[64];
    std::snprintf(name, sizeof name, "log_%d%02d%02d.txt", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return folder + name;
}

std::string line(const std::tm& local, int millisecond, unsigned level, const char* function,
                 int sourceLine, const char* text) {
    char levelName[16];
    const char* name = levelName;
    if (level < sizeof kLevelNames / sizeof kLevelNames[0]) {
        name = kLevelNames[level];
    } else {
        std::snprintf(levelName, sizeof levelName, "%u", level);
    }
    char buffer[kMaxLine];
    int n = std::snprintf(buffer, sizeof buffer, "%d%02d%02d-%d:%02d:%02d.%03d【%s】%s %d %s\n",
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, millisecond, name, function ? function : "",
                          sourceLine, text ? text : "");
    if (n < 0) return {};
    if (static_cast<size_t>(n) >= sizeof buffer) {
        // Cut, but keep the line a line and its last character whole.
        size_t cut = sizeof buffer - 2;
        while (cut > 0 && (static_cast<unsigned char>(buffer[cut]) & 0xC0) == 0x80) --cut;
        buffer[cut] = '\n';
        n = static_cast<int>(cut + 1);
    }
    return std::string(buffer, static_cast<size_t>(n));
}

const char* colour(unsigned level) {
    return level < sizeof kColours / sizeof kColours[0] ? kColours[level] : "";
}

}  // namespace utility::logfmt
