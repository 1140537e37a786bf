#include "log_format.h"

#include <cstring>

namespace utility::logfmt {
namespace {

// Name written for each level; the full-width brackets come with the line.
constexpr const char* kLevelNames[] = {"跟踪", "调试", "信息", "警告", "错误", "提醒", "严重"};

// The console colours of the levels as terminal escapes: bright blue, light
// grey, dark cyan, dark yellow, dark red, dark green, dark magenta.
constexpr const char* kColours[] = {"\033[94m", "\033[37m", "\033[36m", "\033[33m",
                                    "\033[31m", "\033[32m", "\033[35m"};

// printf's "%d" and "%0<width>d", without the cost of parsing a format for
// each number of a line.
void appendNumber(std::string& out, long value, int width = 0) {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    unsigned long magnitude = negative ? 0ul - static_cast<unsigned long>(value) : value;
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (negative) out.push_back('-');
    for (int pad = n; pad < width; ++pad) out.push_back('0');
    while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

std::string folder(const std::string& root, int channel) {
    std::string out = root + "/log/";
    if (channel >= 0) {
        appendNumber(out, channel, 2);
        out.push_back('/');
    }
    return out;
}

std::string fileName(const std::string& folder, const std::tm& local) {
    std::string out = folder;
    out += "log_";
    appendNumber(out, local.tm_year + 1900);
    appendNumber(out, local.tm_mon + 1, 2);
    appendNumber(out, local.tm_mday, 2);
    out += ".txt";
    return out;
}

std::string line(const std::tm& local, int millisecond, unsigned level, const char* function,
                 int sourceLine, const char* text) {
    std::string out;
    out.reserve(64 + (function ? std::strlen(function) : 0) + (text ? std::strlen(text) : 0));
    appendNumber(out, local.tm_year + 1900);
    appendNumber(out, local.tm_mon + 1, 2);
    appendNumber(out, local.tm_mday, 2);
    out.push_back('-');
    appendNumber(out, local.tm_hour);
    out.push_back(':');
    appendNumber(out, local.tm_min, 2);
    out.push_back(':');
    appendNumber(out, local.tm_sec, 2);
    out.push_back('.');
    appendNumber(out, millisecond, 3);
    out += "【";
    if (level < sizeof kLevelNames / sizeof kLevelNames[0]) {
        out += kLevelNames[level];
    } else {
        appendNumber(out, long(level));
    }
    out += "】";
    if (function) out += function;
    out.push_back(' ');
    appendNumber(out, sourceLine);
    out.push_back(' ');
    if (text) out += text;
    out.push_back('\n');
    if (out.size() >= kMaxLine) {
        // Cut, but keep the line a line and its last character whole.
        size_t cut = kMaxLine - 2;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
        out.push_back('\n');
    }
    return out;
}

const char* colour(unsigned level) {
    return level < sizeof kColours / sizeof kColours[0] ? kColours[level] : "";
}

}  // namespace utility::logfmt
